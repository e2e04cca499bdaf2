#include "foundation/parse_result.h"

namespace vorsa {

std::string Damage::Describe() const {
  return structure + " at byte " + std::to_string(deviceOffset) + ": field '" + field + "' at +" +
         std::to_string(fieldOffset) + ": " + reason;
}

StructureCheck& StructureCheck::Fields(const ByteCursor& cursor) {
  if (!cursor.ok()) {
    const ReadFault& fault = cursor.fault();
    // The fault's offset counts from the cursor's origin; the structure's
    // own offset is what a reader of the message can find in a hex dump.
    const uint64_t origin = cursor.view().origin();
    Require(false, fault.offset >= origin ? fault.offset - origin : fault.offset, fault.field,
            "does not fit in the structure");
  }
  return *this;
}

StructureCheck& StructureCheck::Require(bool condition, uint64_t fieldOffset, std::string_view field,
                                        std::string_view reason) {
  if (condition || failed_) return *this;
  failed_ = true;
  damage_ = Damage{std::string(structure_), deviceOffset_, fieldOffset, std::string(field), std::string(reason)};
  return *this;
}

}  // namespace vorsa
