// Plain text, which no signature marks: where a run of text starts, which
// bytes a text holds, and what kind of text it is by its shape.
//
// A text run starts in a sector that is text from its first byte to its last
// (or to the zeros that pad a file's last sector, or for a few lines before
// the slack behind them) after a sector that does not end in text, or in a
// sector that starts with a byte-order mark. The
// sectors of a text file after its first continue a text and start nothing;
// a sector of text inside a binary file (a PDF's objects, a ZIP's stored
// XML) does start a run, and carving drops it when it lies inside the file
// found before it.
#pragma once

#include <cstdint>
#include <span>

#include "carve/file_types.h"
#include "foundation/byte_view.h"

namespace vorsa {

// The types a text run is given by its shape.
constexpr TypeId kPlainTextType = 161;
constexpr TypeId kCsvType = 147;
constexpr TypeId kLogType = 148;

// Whether `type` is one the text rule gives (plain text, CSV, logs, source
// code): no signature finds them, only a text run.
bool IsTextRunType(TypeId type);

// A byte of 8-bit text: printable, or a tab, line break or form feed.
bool IsNarrowText(uint8_t c);

// The length of the character at `at` when it is a UTF-8 sequence of two to
// four bytes or a GBK pair; 0 when not; -1 when it may be but runs past the
// bytes at hand.
int MultiByteText(const ByteView& bytes, size_t at);

// UTF-16 units of the scripts texts are written in: ASCII, Latin, Greek,
// Cyrillic, punctuation, CJK, Hangul and full-width forms. Random data
// rarely stays in them for long.
bool IsWideText(uint16_t unit);

// The kind of a text's character as one of 16 bits: lower-case and
// upper-case letters, digits, blanks, full stops and commas, other
// punctuation, other symbols, line breaks and form feeds, and for longer
// characters their script. A text's last line, when no line break ends it,
// holds only kinds its earlier lines hold; random bytes behind a text
// rarely do. `length` is 1 for a byte below 0x80, else MultiByteText's.
uint16_t NarrowCharacterKind(uint8_t c, int length);
uint16_t WideCharacterKind(uint16_t unit);

// Whether the 512-byte `sector` starts a text run, given whether the sector
// before it ends in text (EndsInText). A run is at least kShortestTextRun
// bytes of text.
bool StartsTextRun(std::span<const uint8_t> sector, bool afterText);
constexpr size_t kShortestTextRun = 48;

// Whether the last bytes of `sector` are 8-bit or UTF-8 text: a text that
// may go on in the next sector.
bool EndsInText(std::span<const uint8_t> sector);

// The type of the text that `start` (its first bytes, after any byte-order
// mark; `wide` for UTF-16LE) begins by its shape: CSV rows, log lines with a
// time in front, the marks of C, C++, Java, PHP, JavaScript or CSS source,
// else plain text.
TypeId TextTypeByShape(const ByteView& start, bool wide);

}  // namespace vorsa
