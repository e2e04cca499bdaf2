// The document readers as carving takes them: carving sits below this
// layer, so the scan hands it this table.
#pragma once

#include "carve/carve_extent.h"

namespace vorsa {

// Compound files sized and typed by ClassifyCompoundFile, names from
// DocumentNameText.
DocumentReaders CarvingDocumentReaders();

}  // namespace vorsa
