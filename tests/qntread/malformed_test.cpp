// Malformed files, each refused with a message naming the offset and the fault: a table of
// hand-made faults in both byte orders, then every cut and every corrupted byte of a file.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qntread/qntread.h"
#include "support/file_bytes.h"

using namespace support;

namespace {

// header + "tout", a 2x1 double: tag at 128, flags 136 (value 144), dims 152 (values 160),
// name 168 (small form), real part 176 (values 184..200).
Bytes tout(bool big = false) {
  // The four-letter name fits the 8-byte small form. The matrix therefore holds 16 bytes of flags,
  // 16 of dimensions, 8 of name and 24 of real part, 64 in all, and the file ends at 128 + 8 + 64
  // = 200. The patches and cuts in the table use these absolute offsets, so a longer name or
  // another value count here would shift them.
  return header(big) + doubleMatrix({2, 1}, "tout", {1.5, -2.25}, big);
}

// A 1x1 structure "s" with one field "f" holding a 1x1 double "d": tag 128, flags 136
// (value 144), dims 152, name 168, field-name width 176 (value 180), field names 184
// (slots from 192), field value 256..320.
Bytes oneField(const std::vector<int32_t> &dims = {1, 1}, size_t values = 1) {
  // The number of field values is set apart from the dimensions, so that a case can declare more
  // elements than it supplies. Each copy takes 64 bytes: tag 8, flags 16, dimensions 16, name 8,
  // real part 16.
  std::vector<Bytes> fields(values, doubleMatrix({1, 1}, "d", {1}, false));
  // The value offsets hold only while dims has two entries, since a third would lengthen the
  // dimensions element and push the name and fields along.
  return header(false) + structure(dims, "s", {"f"}, fields, false);
}

// One faulty file and the refusal expected for it. The offset in the message is counted from the
// start of the file, even for a fault deep inside a matrix.
struct MalformedCase {
  const char *name;
  // Called inside the test body, so setting up the table builds no files and each case gets a
  // fresh one to patch.
  std::function<Bytes()> bytes;
  // Compared as a whole string, so any rewording of the reader's message has to be made here too.
  const char *message;
};

// Most cases patch one 32-bit word of a good file. At 132 stands the matrix's byte count, so a
// count of 40 ends the matrix at 136 + 40 = 176, just before the real part. A small-form tag has
// its type in the low half and its byte count in the high half: 1 | 5 << 16 is type 1 with 5
// bytes, as the shift binds before the OR. Where a patch upsets several things, the message is for
// the fault the reader meets first.
const MalformedCase CASES[] = {
    {"empty", [] { return Bytes{}; },
     "offset 0: file of 0 bytes is shorter than the 128-byte header"},
    {"header cut", [] { return cut(tout(), 127); },
     "offset 0: file of 127 bytes is shorter than the 128-byte header"},
    {"mark II", [] { return patchByte(tout(), 127, 'I'); },
     "offset 126: not a Level-5 array file: byte-order mark is 49 49, not \"IM\" or \"MI\""},
    {"mark zero", [] { return patchByte(patchByte(tout(), 126, 0), 127, 0); },
     "offset 126: not a Level-5 array file: byte-order mark is 00 00, not \"IM\" or \"MI\""},
    {"version 2", [] { return patchByte(tout(), 125, 2); },
     "offset 124: version is 0x0200, not 0x0100"},
    {"big-endian mark, version little-endian",
     [] { return patchByte(patchByte(tout(true), 124, 0), 125, 1); },
     "offset 124: version is 0x0001, not 0x0100"},

    // Cuts: inside the top-level tag, then at each element boundary inside the matrix.
    {"cut in top tag", [] { return cut(tout(), 132); },
     "offset 128: element tag needs 8 bytes, only 4 left in the file"},
    {"cut after top tag", [] { return cut(tout(), 136); },
     "offset 128: element of 64 bytes runs past the end of the file (0 bytes left)"},
    {"cut after flags", [] { return cut(tout(), 152); },
     "offset 128: element of 64 bytes runs past the end of the file (16 bytes left)"},
    {"cut after dims", [] { return cut(tout(), 168); },
     "offset 128: element of 64 bytes runs past the end of the file (32 bytes left)"},
    {"cut after name", [] { return cut(tout(), 176); },
     "offset 128: element of 64 bytes runs past the end of the file (40 bytes left)"},
    {"cut after real tag", [] { return cut(tout(), 184); },
     "offset 128: element of 64 bytes runs past the end of the file (48 bytes left)"},
    {"cut one byte short", [] { return cut(tout(), 199); },
     "offset 128: element of 64 bytes runs past the end of the file (63 bytes left)"},
    {"big-endian cut", [] { return cut(tout(true), 190); },
     "offset 128: element of 64 bytes runs past the end of the file (54 bytes left)"},
    // The matrix's own byte count ends at each boundary of its contents.
    {"matrix of 0 bytes", [] { return patch32(tout(), 132, 0); },
     "offset 136: element tag needs 8 bytes, only 0 left in the matrix at offset 128"},
    {"matrix ends after flags", [] { return patch32(tout(), 132, 16); },
     "offset 152: element tag needs 8 bytes, only 0 left in the matrix at offset 128"},
    {"matrix ends after dims", [] { return patch32(tout(), 132, 32); },
     "offset 168: element tag needs 8 bytes, only 0 left in the matrix at offset 128"},
    {"matrix ends after name", [] { return patch32(tout(), 132, 40); },
     "offset 176: element tag needs 8 bytes, only 0 left in the matrix at offset 128"},
    {"matrix ends after real tag", [] { return patch32(tout(), 132, 48); },
     "offset 176: element of 16 bytes runs past the end of the matrix at offset 128 (0 bytes "
     "left)"},
    {"matrix ends after the dims tag", [] { return patch32(tout(), 132, 24); },
     "offset 152: element of 8 bytes runs past the end of the matrix at offset 128 (0 bytes "
     "left)"},
    {"matrix ends inside a tag", [] { return patch32(tout(), 132, 20); },
     "offset 152: element tag needs 8 bytes, only 4 left in the matrix at offset 128"},

    // Tags.
    {"unknown top-level type", [] { return patch32(tout(), 128, 99); },
     "offset 128: unknown element type 99"},
    // A matrix's bytes taken for a zlib stream: its first two bytes are no zlib header.
    {"compressed type over plain data", [] { return patch32(tout(), 128, 15); },
     "offset 128: inflated byte 0: incorrect header check"},
    {"unknown type inside", [] { return patch32(tout(), 152, 8); },
     "offset 152: unknown element type 8"},
    {"unknown small-form type", [] { return patch32(tout(), 168, 99 | 4 << 16); },
     "offset 168: unknown element type 99"},
    {"big-endian file with little-endian tags",
     [] {
       // The matrix type 14, stored low byte first, reads as 0x0E000000 in a big-endian file. Its
       // high half is not zero, so the tag is taken for the small form, and the low half gives the
       // type 0 named in the message.
       return header(true) + doubleMatrix({2, 1}, "tout", {1.5, -2.25}, false);
     },
     "offset 128: unknown element type 0"},
    {"length beyond the file", [] { return patch32(tout(), 132, 0xFFFFFFFF); },
     "offset 128: element of 4294967295 bytes runs past the end of the file (64 bytes left)"},
    {"length beyond the matrix", [] { return patch32(tout(), 180, 4096); },
     "offset 176: element of 4096 bytes runs past the end of the matrix at offset 128 (16 bytes "
     "left)"},
    {"big-endian length beyond the matrix", [] { return patch32(tout(true), 180, 4096, true); },
     "offset 176: element of 4096 bytes runs past the end of the matrix at offset 128 (16 bytes "
     "left)"},
    {"padding beyond the file",
     [] {
       // A count of 65 ends the element at 136 + 65 = 201, and the next multiple of 8 is 7 bytes
       // further on.
       Bytes b = patch32(tout(), 132, 65);
       // The extra byte makes the 65-byte element itself fit. Without it the refusal would be for
       // the element running past the end of the file, and the padding check would not be reached.
       b.u8(0);
       return b;
     },
     "offset 128: padding of 7 bytes runs past the end of the file"},
    {"small form claims 5 bytes", [] { return patch32(tout(), 168, 1 | 5 << 16); },
     "offset 168: small element claims 5 bytes, at most 4 fit"},
    {"small-form matrix", [] { return patch32(tout(), 128, 14 | 4 << 16); },
     "offset 128: a matrix element cannot take the small form"},
    {"top-level element not a matrix",
     [] { return header(false) + element(DOUBLE, values<double>({1}, false), false); },
     "offset 128: top-level element of type 9 is not a matrix"},

    // Array flags.
    {"flags of type int32", [] { return patch32(tout(), 136, 5); },
     "offset 136: array flags must be a uint32 element of 8 bytes, found type 5 of 8 bytes"},
    // A double's bytes read as another class: the layouts of cells and sparse matrices differ.
    {"class 1", [] { return patch32(tout(), 144, 1); },
     "offset 176: cell array of 2 elements cannot fit in 24 bytes"},
    {"class 5", [] { return patch32(tout(), 144, 5); },
     "offset 176: row indices must be an int32 element of 4 values, found type 9 of 16 bytes"},
    {"complex structure", [] { return patch32(oneField(), 144, 2 | COMPLEX); },
     "offset 144: a struct array cannot be logical or complex"},
    {"logical characters",
     [] { return patch32(header(false) + textMatrix("c", "ab", false), 144, 4 | LOGICAL); },
     "offset 144: a char array cannot be logical or complex"},

    // Dimensions.
    {"one dimension",
     [] {
       // Two values agree with the single dimension 2, so the number of dimensions is the only
       // thing wrong.
       return header(false) + doubleMatrix({2}, "tout", {1, 2}, false);
     },
     "offset 152: dimensions must be an int32 element of 2 or more values, found type 5 of 4 "
     "bytes"},
    {"dimensions of 6 bytes", [] { return patch32(tout(), 156, 6); },
     "offset 152: dimensions must be an int32 element of 2 or more values, found type 5 of 6 "
     "bytes"},
    {"negative first dimension", [] { return patch32(tout(), 160, 0xFFFFFFFF); },
     "offset 160: dimension 1 is negative (-1)"},
    {"big-endian negative second dimension",
     [] { return patch32(tout(true), 164, 0xFFFFFFFD, true); },
     "offset 164: dimension 2 is negative (-3)"},
    {"dimension product overflows",
     [] {
       // Four factors of 65536 already make 2^64, one more than an unsigned 64-bit count can hold.
       // The expected offset is that of the dimension values, so the overflow must be caught
       // before the product is compared with the two values of data.
       return header(false) +
              doubleMatrix({65536, 65536, 65536, 65536, 65536}, "tout", {1.5, -2.25}, false);
     },
     "offset 160: dimension product overflows"},
    {"dimension product too large for the data",
     // (2^31 - 1)^2 = 2^62 - 2^32 + 1 values
     [] { return patch32(patch32(tout(), 160, 0x7FFFFFFF), 164, 0x7FFFFFFF); },
     "offset 176: real part holds 16 bytes, dimensions call for 4611686014132420609 values of 8 "
     "bytes"},

    // Name and data.
    {"name of type uint8", [] { return patch32(tout(), 168, 2 | 4 << 16); },
     "offset 168: array name must be an int8 element, found type 2"},
    {"real part of type single holds 4 values", [] { return patch32(tout(), 176, 7); },
     "offset 176: real part holds 16 bytes, dimensions call for 2 values of 4 bytes"},
    {"real part of a text type", [] { return patch32(tout(), 176, 16); },
     "offset 176: real part of a double array cannot be element type 16"},
    {"real part a matrix", [] { return patch32(tout(), 176, 14); },
     "offset 176: real part of a double array cannot be element type 14"},
    {"real part too short for the dimensions", [] { return patch32(tout(), 160, 3); },
     "offset 176: real part holds 16 bytes, dimensions call for 3 values of 8 bytes"},
    {"complex without imaginary part", [] { return patch32(tout(), 144, 6 | COMPLEX); },
     "offset 200: element tag needs 8 bytes, only 0 left in the matrix at offset 128"},
    {"imaginary part empty",
     [] {
       // The complex flag is set but no imaginary values are given. The expected message finds an
       // imaginary element of 0 bytes at 192, unlike the case above, where the matrix ends before
       // any such element.
       return header(false) +
              numeric(6 | COMPLEX, {1, 1}, "z", DOUBLE, values<double>({1}, false), false);
     },
     "offset 192: imaginary part holds 0 bytes, dimensions call for 1 values of 8 bytes"},
    {"imaginary part of another type",
     [] {
       // Put together from its parts because the two data elements differ in type. Two singles
       // take 8 bytes, just as the one double does, so comparing byte lengths alone would let this
       // pass; the imaginary part has to be measured by its own value size, one value of 4 bytes.
       return header(false) +
              matrixElement(matrixStart(6 | COMPLEX, {1, 1}, "z", false) +
                                element(DOUBLE, values<double>({1}, false), false) +
                                element(SINGLE, values<float>({1, 2}, false), false),
                            false);
     },
     "offset 192: imaginary part holds 8 bytes, dimensions call for 1 values of 4 bytes"},
    {"bytes left over in the matrix",
     [] {
       // The real part still ends at 200, while the enlarged count carries the matrix on to 136 +
       // 72 = 208.
       Bytes b = patch32(tout(), 132, 72);
       // The file must grow with the count, or the matrix would be refused for running past the
       // end of the file before its contents were looked at.
       b.zeros(8); // to 208 bytes
       return b;
     },
     "offset 200: 8 bytes left over at the end of the matrix at offset 128"},

    // Structures.
    {"field-name width of type uint32", [] { return patch32(oneField(), 176, 6 | 4 << 16); },
     "offset 176: field-name width must be an int32 element of 4 bytes, found type 6 of 4 "
     "bytes"},
    {"field-name width 0", [] { return patch32(oneField(), 180, 0); },
     "offset 180: field-name width 0 is not positive"},
    {"field-name width -64", [] { return patch32(oneField(), 180, 0xFFFFFFC0); },
     "offset 180: field-name width -64 is not positive"},
    {"field names not whole slots", [] { return patch32(oneField(), 180, 60); },
     "offset 184: field names of 64 bytes are not a whole number of 60-byte slots"},
    {"field names of type uint8", [] { return patch32(oneField(), 184, 2); },
     "offset 184: field names must be an int8 element, found type 2"},
    {"field name without NUL",
     [] {
       Bytes b = oneField();
       // Overwrites the whole 64-byte slot, both the name and the zeros after it, because a single
       // NUL left anywhere in it would end the name.
       for (size_t i = 192; i < 256; ++i)
         b[i] = 'x';
       return b;
     },
     "offset 192: field name 1 has no terminating NUL"},
    {"field value not a matrix", [] { return patch32(oneField(), 256, 9); },
     "offset 256: structure field value of type 9 is not a matrix"},
    {"more elements than the structure can hold",
     [] {
       // A million elements are declared and one is supplied. The message expected is for the
       // count set against the 64 bytes left, not for the second value being absent.
       return oneField({1, 1000000}, 1);
     },
     "offset 256: structure of 1000000 elements x 1 fields cannot fit in 64 bytes"},
    {"field value missing",
     [] {
       // With no values the matrix ends right after the field names, at 256, so one declared
       // element is already too many.
       return oneField({1, 1}, 0);
     },
     "offset 256: structure of 1 elements x 1 fields cannot fit in 0 bytes"},
};

// Runs the table through the parser and checks the refusal as well as the state the caller's
// struct is left in.
TEST(Malformed, EachFaultIsRefusedWithItsOffsetAndReason) {
  for (const MalformedCase &c : CASES) {
    // Adds the case's name to any failure reported in this pass of the loop, which the shared
    // expectations could not otherwise tell apart.
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.bytes();
    // Nothing is set here before the call, so the checks on the pointers and the count rely on the
    // parser to fill them in even when it refuses the file.
    QntFile file;
    EXPECT_EQ(sx_QntParse(bytes.data(), bytes.size(), &file), 1);
    EXPECT_STREQ(file.message, c.message);
    // A refused file must leave nothing for the caller to release, which is why this test has no
    // call to sx_QntFree.
    EXPECT_EQ(file.memory, nullptr);
    EXPECT_EQ(file.matrices, nullptr);
    EXPECT_EQ(file.numVariables, 0u);
  }
}

// The 0 stands last on purpose. The first two factors make about 2^62, and the third takes the
// product to about 2^93, past 64 bits, so a product checked from left to right would be refused
// before the 0 was seen.
TEST(Malformed, ZeroDimensionLeavesNoElementsWhateverTheOthers) {
  // 2^31 - 1 three times would overflow, but a 0 makes the matrix empty.
  const Bytes bytes =
      header(false) + doubleMatrix({0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0}, "e", {}, false);
  QntFile file;
  // An assertion rather than an expectation, because the next line reads matrices[0], which is
  // there only after a successful parse.
  ASSERT_EQ(sx_QntParse(bytes.data(), bytes.size(), &file), 0) << file.message;
  EXPECT_EQ(file.matrices[0].numElements, 0u);
  sx_QntFree(&file);
}

// A file with a structure log variable and a plain variable after it, in both byte orders.
Bytes sample(bool big) {
  // Six values for two elements of three fields, given element by element: values, dimensions,
  // label, then the same again. The second element brings in a complex int16 array of three
  // dimensions (1 x 2 x 2 = 4 values) and an empty text, so the tests that damage this file reach
  // those layouts too.
  const Bytes signals = structure(
      {1, 2}, "signals", {"values", "dimensions", "label"},
      {doubleMatrix({2, 1}, "values", {1, 2}, big), doubleMatrix({1, 1}, "dimensions", {1}, big),
       textMatrix("label", "abcde", big),
       numeric(10 | COMPLEX, {1, 2, 2}, "values", INT16, values<int16_t>({1, 2, 3, 4}, big), big,
               values<int16_t>({5, 6, 7, 8}, big)),
       doubleMatrix({1, 2}, "dimensions", {1, 2}, big), textMatrix("label", "", big)},
      big);
  // The plain variable has to stay last, and its name must fit the small form, because the cut
  // test finds the boundary between the two variables by counting 56 bytes back from the end.
  return header(big) +
         structure({1, 1}, "sx_x", {"time", "signals"},
                   {doubleMatrix({2, 1}, "time", {0, 1}, big), signals}, big) +
         numeric(9 | LOGICAL, {3, 1}, "flag", UINT8, values<uint8_t>({1, 0, 1}, big), big);
}

// Tries each length short of the whole file. Two of them are good files in themselves: the bare
// header, with no variables, and the header with the first variable complete.
TEST(Malformed, EveryCutIsRefusedExceptAtAVariableBoundary) {
  for (bool big : {false, true}) {
    const Bytes whole = sample(big);
    // The last variable "flag" takes 56 bytes: tag 8, flags 16, dims 16, name 8, 3 values 8.
    const size_t boundary = whole.size() - 56;
    for (size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(length);
      QntFile file;
      const int32_t status = sx_QntParse(whole.data(), length, &file);
      // The file stores no count of its variables, so a cut exactly between two of them cannot be
      // told from a file that was written shorter.
      if (length == 128 || length == boundary) {
        EXPECT_EQ(status, 0) << file.message;
        EXPECT_EQ(file.numVariables, length == 128 ? 0u : 1u);
        sx_QntFree(&file);
      } else {
        EXPECT_EQ(status, 1);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with an offset without fixing the rest, which changes with the
        // cut.
        EXPECT_EQ(std::string(file.message).rfind("offset ", 0), 0u) << file.message;
      }
    }
  }
}

// Either outcome is accepted, because a changed byte inside a number's data still leaves a
// well-formed file, while one in a tag or a count may not. Only a refusal without an offset fails
// the expectation.
TEST(Malformed, EveryCorruptedByteIsReadOrRefusedCleanly) {
  // Under the sanitizers this proves no read outside the file for any single-byte fault.
  for (bool big : {false, true}) {
    const Bytes whole = sample(big);
    for (size_t at = 0; at < whole.size(); ++at)
      for (uint8_t flip : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
        // A fresh copy each time keeps the file to one damaged byte; otherwise the faults would
        // pile up.
        Bytes bytes = whole;
        // The masks invert all the bits, the top bit or the lowest bit, so 0x0E becomes 0xF1, 0x8E
        // or 0x0F. None of them is 0, so the byte really does change.
        bytes[at] ^= flip;
        QntFile file;
        // A file that still parses owns its results and must be freed before the next round, or
        // the loop would leak.
        if (sx_QntParse(bytes.data(), bytes.size(), &file) == 0)
          sx_QntFree(&file);
        else
          EXPECT_EQ(std::string(file.message).rfind("offset ", 0), 0u) << file.message;
      }
  }
}

} // namespace
