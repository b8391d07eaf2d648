// Key building from records: segment kinds, flags, null keys, the duplicate
// suffix, serial numbers and target keys. Expected bytes are worked out by
// hand from the documented rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "keyfile/builtin_defs.h"
#include "keyfile/key_build.h"

namespace keyfile {
namespace {

using bytes = std::vector<std::uint8_t>;

// Builds a key_spec whose first segment is the given offset, length and mode; every other field
// keeps the key_spec's defaults, which tests then override one at a time.
key_spec one_segment(std::int16_t offset, std::uint16_t length, std::uint16_t mode) {
  key_spec s;
  s.segments[0] = {offset, length, mode};
  return s;
}

// Builds the key of `record` at position `pos` and keeps only the bytes the builder reports. A
// result that is not positive yields an empty vector, so a null key (result 0) and a refused build
// look the same here; tests that must tell them apart call build_key_from directly.
bytes build(const key_spec& ks, const bytes& record, std::uint32_t pos = 0) {
  std::array<std::uint8_t, max_key_length> out{};
  int n = build_key_from(ks, record, pos, out);
  if (n <= 0) return {};
  return bytes(out.begin(), out.begin() + n);
}

// One row of the segment table: `rule` labels failures, `field` is placed at offset 1 of the
// record, and `expected` is the whole key it must give.
struct segment_case {
  const char* rule;
  std::uint16_t mode;
  bytes field;
  bytes expected;
};

class SegmentKind : public ::testing::TestWithParam<segment_case> {};

TEST_P(SegmentKind, ContributesTheDocumentedBytes) {
  const segment_case& c = GetParam();
  bytes record = {0xEE};  // one byte before the field: offsets are honoured
  record.insert(record.end(), c.field.begin(), c.field.end());
  record.push_back(0xEE);
  // The segment covers exactly the field, so neither guard byte 0xEE may leak into the key.
  key_spec ks = one_segment(1, static_cast<std::uint16_t>(c.field.size()), c.mode);
  EXPECT_EQ(build(ks, record), c.expected) << c.rule;
}

// Worked rules: signed 5 is stored 05 00 low byte first, is turned to 00 05 and gets its sign bit
// flipped to 80 05; descending then complements every byte to 7F FA. Float +1.0 is 3F800000, and
// positive values only flip the sign bit, giving BF800000; negative -1.0 (BF800000) is
// complemented whole to 407FFFFF. Upper case changes only a to z, so 0xE1 and 0xFA pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, SegmentKind,
    ::testing::Values(
        segment_case{"bytes as they stand", SEG_BYTES, {0x61, 0x00, 0xFF}, {0x61, 0x00, 0xFF}},
        segment_case{"serial copied like bytes", SEG_SERIAL, {0, 0, 0, 7}, {0, 0, 0, 7}},
        segment_case{"reversed", SEG_REVERSED, {1, 2, 3}, {3, 2, 1}},
        segment_case{"upper case of a-z only", SEG_UPPER, {'a', 'z', '{', '`', 'Q', 0xE1, 0xFA},
                     {'A', 'Z', '{', '`', 'Q', 0xE1, 0xFA}},
        segment_case{"signed 5", SEG_SIGNED, {0x05, 0x00}, {0x80, 0x05}},
        segment_case{"signed -1", SEG_SIGNED, {0xFF, 0xFF}, {0x7F, 0xFF}},
        segment_case{"signed descending 5", SEG_SIGNED | SEG_DESCENDING, {0x05, 0x00},
                     {0x7F, 0xFA}},
        segment_case{"signed descending -1", SEG_SIGNED | SEG_DESCENDING, {0xFF, 0xFF},
                     {0x80, 0x00}},
        segment_case{"float +1.0", SEG_FLOAT, {0x00, 0x00, 0x80, 0x3F}, {0xBF, 0x80, 0x00, 0x00}},
        segment_case{"float -1.0", SEG_FLOAT, {0x00, 0x00, 0x80, 0xBF}, {0x40, 0x7F, 0xFF, 0xFF}},
        segment_case{"float -1.0 descending", SEG_FLOAT | SEG_DESCENDING,
                     {0x00, 0x00, 0x80, 0xBF}, {0xBF, 0x80, 0x00, 0x00}},
        segment_case{"bytes descending", SEG_BYTES | SEG_DESCENDING, {0x00, 0x41}, {0xFF, 0xBE}},
        segment_case{"upper descending", SEG_UPPER | SEG_DESCENDING, {'a'}, {0xBE}}));

// Descending gives 5 the key 7F FA and -1 the key 80 00, so -1 sorts after 5.
TEST(KeyBuild, SignedDescendingSortsMinusOneAfterFive) {
  key_spec ks = one_segment(0, 2, SEG_SIGNED | SEG_DESCENDING);
  EXPECT_LT(build(ks, {0x05, 0x00}), build(ks, {0xFF, 0xFF}));
}

// Each neighbouring pair must compare in order, covering both ends of the int16 range and the 255
// to 256 carry into the high byte, which would sort wrongly if the bytes were not reordered.
TEST(KeyBuild, SignedAndFloatKeysSortByValue) {
  key_spec sig = one_segment(0, 2, SEG_SIGNED);
  const std::int16_t ints[] = {-32768, -300, -1, 0, 1, 255, 256, 32767};
  for (std::size_t i = 1; i < std::size(ints); ++i) {
    bytes a(2), b(2);
    std::memcpy(a.data(), &ints[i - 1], 2);  // host is little-endian, as the files
    std::memcpy(b.data(), &ints[i], 2);
    EXPECT_LT(build(sig, a), build(sig, b)) << ints[i - 1] << " < " << ints[i];
  }
  key_spec flt = one_segment(0, 4, SEG_FLOAT);
  const float floats[] = {-1e30f, -2.5f, -1.0f, -0.001f, 0.0f, 0.001f, 1.0f, 2.5f, 1e30f};
  for (std::size_t i = 1; i < std::size(floats); ++i) {
    bytes a(4), b(4);
    std::memcpy(a.data(), &floats[i - 1], 4);
    std::memcpy(b.data(), &floats[i], 4);
    EXPECT_LT(build(flt, a), build(flt, b)) << floats[i - 1] << " < " << floats[i];
  }
}

// The table's low byte is the replacement, so 0x40 and 0x41 swap; descending then complements the
// translated bytes, giving ~0x41 = 0xBE and ~0x40 = 0xBF.
TEST(KeyBuild, TranslateReplacesBytesThroughTheCallersTableBeforeComplementing) {
  translation_table table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<std::uint16_t>(0x100 | (b ^ 0x01));
  key_spec ks = one_segment(0, 2, SEG_BYTES | SEG_TRANSLATE);
  ks.translate = &table;
  EXPECT_EQ(build(ks, {0x40, 0x41}), (bytes{0x41, 0x40}));
  ks.segments[0].mode = SEG_BYTES | SEG_TRANSLATE | SEG_DESCENDING;
  EXPECT_EQ(build(ks, {0x40, 0x41}), (bytes{0xBE, 0xBF}));
}

// Kinds 6, 7 and 10 to 15 are refused, and so is a translate segment when ks.translate was never
// set.
TEST(KeyBuild, UndefinedKindsAndTranslateWithoutTableCannotBeBuilt) {
  std::array<std::uint8_t, max_key_length> out{};
  const bytes record(8, 'x');
  for (std::uint16_t kind : {6, 7, 10, 11, 12, 13, 14, 15}) {
    EXPECT_EQ(build_key_from(one_segment(0, 2, kind), record, 0, out), key_bad_segment) << kind;
  }
  EXPECT_EQ(build_key_from(one_segment(0, 2, SEG_TRANSLATE), record, 0, out), key_bad_segment);
}

// Offset 6 plus length 4 ends at 10 in an 8-byte record; a 4-byte signed field cannot fit a 3-byte
// record either.
TEST(KeyBuild, ByteSegmentPastTheRecordIsRefusedNotRead) {
  std::array<std::uint8_t, max_key_length> out{};
  EXPECT_EQ(build_key_from(one_segment(6, 4, SEG_BYTES), bytes(8, 'x'), 0, out),
            key_outside_record);
  EXPECT_EQ(build_key_from(one_segment(0, 4, SEG_SIGNED), bytes(3, 1), 0, out),
            key_outside_record);
}

// Record: 4 fixed bytes, then strings "ab", "Hello", "xyz" (no terminator).
const bytes var_record = {1, 2, 3, 4, 'a', 'b', 0, 'H', 'e', 'l', 'l', 'o', 0, 'x', 'y', 'z'};

// For string segments the offset field holds the number of the string, counted from 0.
struct string_case {
  const char* rule;
  std::int16_t string_number;
  std::uint16_t length;
  std::uint16_t mode;
  const char* expected;
};

class StringSegment : public ::testing::TestWithParam<string_case> {};

TEST_P(StringSegment, CopiesTheNumberedStringPaddedWithBlanks) {
  const string_case& c = GetParam();
  key_spec ks = one_segment(c.string_number, c.length, c.mode);
  // fixed_length 4 makes the strings begin after bytes 1, 2, 3, 4.
  ks.fixed_length = 4;
  bytes expected(c.expected, c.expected + std::strlen(c.expected));
  EXPECT_EQ(build(ks, var_record), expected) << c.rule;
}

// String 7 does not exist among the three, so its key is all blanks; "xyz" has no terminator and
// is padded with two blanks to length 5.
INSTANTIATE_TEST_SUITE_P(
    Table, StringSegment,
    ::testing::Values(string_case{"AB in 8 bytes", 0, 8, SEG_STRING, "ab      "},
                      string_case{"second string cut to length", 1, 3, SEG_STRING, "Hel"},
                      string_case{"upper case", 1, 6, SEG_STRING_UPPER, "HELLO "},
                      string_case{"unterminated last string ends at record end", 2, 5,
                                  SEG_STRING, "xyz  "},
                      string_case{"missing string gives blanks", 7, 3, SEG_STRING, "   "}));

TEST(KeyBuild, StringSegmentOfTwoLettersGivesSixBlanksAfterThem) {
  key_spec ks = one_segment(0, 8, SEG_STRING);
  // With two fixed bytes, string 0 is "AB", ended by the 0.
  ks.fixed_length = 2;
  EXPECT_EQ(build(ks, {9, 9, 'A', 'B', 0}), (bytes{'A', 'B', ' ', ' ', ' ', ' ', ' ', ' '}));
}

TEST(KeyBuild, StringSegmentOfRecordWithoutVariablePartIsAllBlanks) {
  key_spec ks = one_segment(0, 3, SEG_STRING);
  ks.fixed_length = 10;  // larger than the record: nothing to read
  EXPECT_EQ(build(ks, {1, 2, 3}), (bytes{' ', ' ', ' '}));
}

// The two segments skip the 'x' bytes at 2 and 3, so the key is 4 bytes. Only flag 1 with every
// segment byte equal to null_key_char gives a null key; one 'y' is enough to make a real key.
TEST(KeyBuild, NullKeyOnlyWhenFlagIsOneAndEverySegmentByteIsTheNullChar) {
  key_spec ks;
  ks.segments[0] = {0, 2, SEG_BYTES};
  ks.segments[1] = {4, 2, SEG_BYTES};
  ks.null_key_char = ' ';
  const bytes blanks = {' ', ' ', 'x', 'x', ' ', ' '};
  ks.null_key_flag = 1;
  EXPECT_TRUE(build(ks, blanks).empty());
  EXPECT_EQ(build(ks, {' ', ' ', 'x', 'x', ' ', 'y'}), (bytes{' ', ' ', ' ', 'y'}));
  ks.null_key_flag = 0;
  EXPECT_EQ(build(ks, blanks), (bytes{' ', ' ', ' ', ' '}));
  // The null-key char is tested, never used to pad.
  ks.null_key_flag = 1;
  ks.null_key_char = 0;
  EXPECT_EQ(build(ks, blanks), (bytes{' ', ' ', ' ', ' '}));
  EXPECT_TRUE(build(ks, bytes(6, 0)).empty());
}

// Position 0x20202020 makes the duplicate suffix four blanks, yet the key still counts as null and
// the result is 0.
TEST(KeyBuild, NullTestIgnoresTheDuplicateSuffix) {
  key_spec ks = one_segment(0, 2, SEG_BYTES);
  ks.duplicates = true;
  ks.null_key_flag = 1;
  std::array<std::uint8_t, max_key_length> out{};
  EXPECT_EQ(build_key_from(ks, bytes{' ', ' '}, 0x20202020, out), 0);
}

// Equal values differ only in the 4-byte suffix, so the lower position sorts first.
TEST(KeyBuild, DuplicateSuffixIsThePositionMostSignificantFirstAndOrdersEqualValues) {
  key_spec ks = one_segment(0, 2, SEG_BYTES);
  ks.duplicates = true;
  bytes a = build(ks, {'k', 'k'}, 0x01020304);
  bytes b = build(ks, {'k', 'k'}, 0x01020305);
  EXPECT_EQ(a, (bytes{'k', 'k', 0x01, 0x02, 0x03, 0x04}));
  EXPECT_LT(a, b);
  EXPECT_EQ(bytes(a.begin(), a.end() - 4), bytes(b.begin(), b.end() - 4));
}

// Index 1 of users is level descending then the second name (offset 16) plus a suffix: 2 + 16 + 4
// = 22 bytes. Level 20 becomes 80 14, complemented to 7F EB; position 652 is 0x028C. Level 30
// gives 7F E1, which sorts before level 20.
TEST(KeyBuild, UsersLevelIndexKeyOrdersByFallingLevelThenName) {
  const file_def users = users_definition();
  key_spec ks = key_spec_from(users.index_defs[1], users_record_length);
  bytes rec(users_record_length, 0);
  std::memcpy(rec.data() + 16, "SMITH           ", 16);
  rec[128] = 20;  // level 20, low byte first
  bytes k = build(ks, rec, 652);
  ASSERT_EQ(k.size(), 22u);
  EXPECT_EQ(k[0], 0x7F);
  EXPECT_EQ(k[1], 0xEB);  // ~(0x80 0x14)
  EXPECT_EQ(std::memcmp(k.data() + 2, "SMITH", 5), 0);
  EXPECT_EQ((bytes{k[18], k[19], k[20], k[21]}), (bytes{0, 0, 0x02, 0x8C}));
  rec[128] = 30;
  EXPECT_LT(build(ks, rec, 652), k);
}

// Field numbers count from 1: field 3 fills indexes 2 to 5, field 7 fills 6 to 9 exactly, while
// field 0 and field 8 (ending at 11) are refused.
TEST(KeyBuild, StoreSerialWritesMostSignificantByteFirstAtFieldMinusOne) {
  bytes rec(10, 0xAA);
  EXPECT_TRUE(store_serial_into(3, 1, rec));
  EXPECT_EQ(rec, (bytes{0xAA, 0xAA, 0, 0, 0, 1, 0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_TRUE(store_serial_into(7, 0x0A0B0C0D, rec));
  EXPECT_EQ(bytes(rec.begin() + 6, rec.end()), (bytes{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_FALSE(store_serial_into(0, 5, rec));
  EXPECT_FALSE(store_serial_into(8, 5, rec));  // would end past the record
}

// Segment offsets are ignored and each segment reads the buffer where the previous one ended:
// bytes 0 and 1 give 7F FA, bytes 2 to 5 become "ABCD", and the duplicate suffix is four zero
// bytes, a total of 10. Byte 10 (0x77) lies past the key and stays.
TEST(KeyBuild, TargetKeyLaysSegmentsBackToBackAndTurnsStringsIntoBytes) {
  key_spec ks;
  ks.segments[0] = {128, 2, SEG_SIGNED | SEG_DESCENDING};
  ks.segments[1] = {3, 4, SEG_STRING_UPPER};
  ks.fixed_length = 200;
  ks.duplicates = true;
  bytes buf = {0x05, 0x00, 'a', 'b', 'c', 'd', 0xEE, 0xEE, 0xEE, 0xEE, 0x77};
  EXPECT_EQ(make_target_key_in(ks, buf), 10);
  EXPECT_EQ(buf, (bytes{0x7F, 0xFA, 'A', 'B', 'C', 'D', 0, 0, 0, 0, 0x77}));
  // The caller's segment table is untouched.
  EXPECT_EQ(ks.segments[1].offset, 3);
  EXPECT_EQ(ks.segments[1].mode, SEG_STRING_UPPER);
}

// Offset 5 would lie past this 3-byte buffer, yet the segment is read from the buffer's start,
// where the blanks make the key null.
TEST(KeyBuild, TargetKeyOfNullValuesLeavesTheBufferAndReturnsZero) {
  key_spec ks = one_segment(5, 3, SEG_BYTES);
  ks.null_key_flag = 1;
  bytes buf = {' ', ' ', ' '};
  EXPECT_EQ(make_target_key_in(ks, buf), 0);
  EXPECT_EQ(buf, (bytes{' ', ' ', ' '}));
}

// The 4-byte key cannot be laid into a 2-byte buffer.
TEST(KeyBuild, TargetKeyRefusesABufferShorterThanTheKey) {
  key_spec ks = one_segment(0, 4, SEG_BYTES);
  bytes buf = {'a', 'b'};
  EXPECT_EQ(make_target_key_in(ks, buf), key_outside_record);
}

}  // namespace
}  // namespace keyfile
