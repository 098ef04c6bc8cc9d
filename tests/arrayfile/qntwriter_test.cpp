// The array-file writer: bytes of the header and of matrix, structure and signals elements
// against bytes assembled here, size pass against write pass, refusals, short writes.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "arrayfile/qntwriter.h"
#include "logging/heap.h"
#include "logging/structlogvar.h"
#include "support/file_bytes.h"
#include "support/files.h"

using support::Bytes;
using support::doubleMatrix;
using support::doubles;
using support::element;
using support::emptySignals;
using support::fieldNames;
using support::matrix;
using support::textMatrix;

namespace {
using support::DOUBLE_FLAGS;
using support::STRUCT_FLAGS;

// Everything one written item points at, with stable addresses.
struct WriterFixture {
  // Deques keep references to earlier elements valid when more are added at the end, so a builder
  // can link one variable into a record and then add another. The fixture owns it all, so a record
  // must not outlive it.
  std::deque<LogEntry> entries;
  std::deque<LogVariable> variables;
  std::deque<StructLogVariable> structs;
  std::deque<ValueDimensionsLog> companions;
  std::deque<std::vector<uint8_t>> data;
  std::deque<std::vector<FieldName>> nameTables;
  std::deque<std::vector<LogEntry>> blocks;
  // What it points to must match kind: a StructLogVariable for STRUCT_LOG_VAR_ITEM, a
  // StructLogSignals for SIGNALS_STRUCT_ITEM. For MATRIX_ITEM the builders pass either a LogEntry
  // or a LogVariable, which works only while the entry sits at the start of the variable.
  const void *record = nullptr;
  QntItemKind kind = MATRIX_ITEM;
  // The complete element as it must appear in the file, its leading 8-byte tag included.
  Bytes expected;

  // Copies the bytes into the fixture, so a builder may pass a temporary. For empty input the
  // returned pointer may be null, which suits entries without rows.
  void *store(const Bytes &bytes) {
    data.push_back(bytes.bytes);
    return data.back().data();
  }
  // Describes a sample with one dimension of `cols` values. Tests with larger samples change nDims
  // and dimsStore afterwards and keep nCols as the product, such as 6 for 2 x 3. The row count
  // stays out of dims because the writer adds it as the last dimension.
  void fill(LogEntry &entry, const char *name, int32_t arrayClass, size_t elementSize, int32_t rows,
            int32_t cols, const Bytes &real) {
    // The copy stops one byte short of the field, so the name ends in a zero only because the
    // entry arrives value-initialised.
    std::strncpy(entry.varName, name, VAR_NAME_SIZE - 1);
    entry.nRows = rows;
    entry.nCols = cols;
    entry.nDims = 1;
    // This points into the entry itself, so a copy of the entry still refers to the original's
    // store until block() redirects it.
    entry.dims = entry.dimsStore;
    entry.dimsStore[0] = cols;
    entry.realData = store(real);
    entry.elementSize = elementSize;
    entry.arrayClass = arrayClass;
  }
  LogEntry &entry(const char *name, int32_t arrayClass, size_t elementSize, int32_t rows,
                  int32_t cols, const Bytes &real) {
    fill(entries.emplace_back(), name, arrayClass, elementSize, rows, cols, real);
    return entries.back();
  }
  // The values are column-major and must number rows x cols: the entry carries only a pointer and
  // a shape, so a short list would be read past its end.
  LogVariable &doubleVariable(const char *name, int32_t rows, int32_t cols,
                              const std::vector<double> &values) {
    LogVariable &var = variables.emplace_back();
    fill(var.entry, name, CLASS_DOUBLE, 8, rows, cols, doubles(values));
    var.entry.dataType = BUILTIN_DOUBLE;
    return var;
  }
  // A block of entries, as the signals part keeps them.
  LogEntry *block(const std::vector<LogEntry> &list) {
    std::vector<LogEntry> &entriesOfBlock = blocks.emplace_back(list);
    // text() and numbers() return by value, so dims still points into an entry that is gone. Each
    // copy has to be turned to its own store before the writer follows the pointer.
    for (LogEntry &e : entriesOfBlock)
      e.dims = e.dimsStore;
    return entriesOfBlock.data();
  }
  // Each character becomes a 16-bit unit, hence the element size of 2. Reading through unsigned
  // char keeps bytes above 127 from being sign-extended. An empty string becomes 0 x 0, not 1 x 0.
  LogEntry text(const char *field, const std::string &chars) {
    LogEntry e{};
    Bytes units;
    for (unsigned char ch : chars)
      units.u16(ch);
    fill(e, field, CLASS_CHAR, 2, chars.empty() ? 0 : 1, int32_t(chars.size()), units);
    e.dataType = BUILTIN_INT16;
    return e;
  }
  LogEntry numbers(const char *field, const std::vector<double> &values) {
    LogEntry e{};
    fill(e, field, CLASS_DOUBLE, 8, values.empty() ? 0 : 1, int32_t(values.size()),
         doubles(values));
    return e;
  }
  // Lays the names out as fixed-width, zero-filled records. A name must be shorter than
  // FIELD_NAME_WIDTH: an equal length leaves no terminating zero, and a longer one runs into the
  // next record.
  const FieldName *names(const std::vector<std::string> &list) {
    std::vector<FieldName> &table = nameTables.emplace_back(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      std::memset(table[i], 0, FIELD_NAME_WIDTH);
      std::memcpy(table[i], list[i].data(), list[i].size());
    }
    return table.data();
  }
  // Starts with two fields, time and signals, and leaves the signals part empty. A caller that
  // adds a block name must also raise numActiveFields to 3, since the writer refuses a count that
  // does not fit the fields.
  StructLogVariable &structure(const char *name, LogVariable *time) {
    StructLogVariable &svar = structs.emplace_back();
    std::strncpy(svar.varName, name, VAR_NAME_SIZE - 1);
    svar.numActiveFields = 2;
    svar.logTime = time != nullptr;
    if (time == nullptr) { // the 0 x 0 placeholder
      time = &variables.emplace_back();
      fill(time->entry, "time", CLASS_DOUBLE, 8, 0, 0, Bytes());
      // Null data is accepted because there are no rows; the same null with rows is refused, as
      // RefusesInconsistentRecords checks.
      time->entry.realData = nullptr;
      time->entry.nDims = 0;
    }
    svar.time = time;
    return svar;
  }
};

// The example of a 2 x 1 double named "tout", byte for byte.
void toutExample(WriterFixture &f) {
  // The body of 0x40 = 64 bytes is 16 for the flags, 16 for the dimensions, 8 for the name, 8 for
  // the data tag and 16 for two doubles. A name of up to four characters shares the eight bytes of
  // its tag, with type and length as 16-bit values.
  f.record = &f.doubleVariable("tout", 2, 1, {1.5, -2.25});
  f.expected.u32(0x0E).u32(0x40);
  f.expected.u32(6).u32(8).u32(6).u32(0);
  f.expected.u32(5).u32(8).u32(2).u32(1);
  f.expected.u8(1).u8(0).u8(4).u8(0).text("tout");
  f.expected.u32(9).u32(16).f64(1.5).f64(-2.25);
}

void noRows(WriterFixture &f) {
  // Without data the body shrinks to 16 + 16 + 8 + 8 = 48 bytes, but the 0 x 3 shape is still
  // written, so a reader learns the column count.
  f.record = &f.doubleVariable("none", 0, 3, {});
  f.expected.u32(0x0E).u32(48);
  f.expected.u32(6).u32(8).u32(6).u32(0);
  f.expected.u32(5).u32(8).u32(0).u32(3);
  f.expected.u8(1).u8(0).u8(4).u8(0).text("none");
  f.expected.u32(9).u32(0); // the empty real part: type and seven zero bytes
}

void noRowsMultiDimensional(WriterFixture &f) {
  LogVariable &var = f.doubleVariable("md", 0, 6, {});
  // The row axis is appended even when it is zero, so the dimensions read 2, 3, 0 and not 0, 6.
  var.entry.nDims = 2;
  var.entry.dimsStore[0] = 2;
  var.entry.dimsStore[1] = 3;
  f.record = &var;
  f.expected = matrix(DOUBLE_FLAGS, {2, 3, 0}, "md", element(9, Bytes()));
}

void nameOfFive(WriterFixture &f) {
  // Five characters no longer fit beside the tag. The name takes a full 8-byte tag and 8 bytes of
  // text, three of them padding, so the body is 16 + 16 + 16 + 16 = 64.
  f.record = &f.doubleVariable("abcde", 1, 1, {3.0});
  f.expected.u32(0x0E).u32(64).u32(6).u32(8).u32(6).u32(0).u32(5).u32(8).u32(1).u32(1);
  f.expected.u32(1).u32(5).text("abcde").zeros(3);
  f.expected.u32(9).u32(8).f64(3.0);
}

void nameOfEight(WriterFixture &f) {
  // Eight characters fill their block exactly. Padding added without checking the remainder would
  // make the body 72 bytes instead of 64.
  f.record = &f.doubleVariable("abcdefgh", 1, 1, {3.0});
  f.expected.u32(0x0E).u32(64).u32(6).u32(8).u32(6).u32(0).u32(5).u32(8).u32(1).u32(1);
  f.expected.u32(1).u32(8).text("abcdefgh");
  f.expected.u32(9).u32(8).f64(3.0);
}

void threeInt8(WriterFixture &f) {
  Bytes values;
  values.u8(0xFF).u8(0x02).u8(0x7F);
  f.record = &f.entry("i8", CLASS_INT8, 1, 1, 3, values);
  // The flags word holds array class 8 while the data below is tagged with element type 1: the two
  // numberings are separate. The count in the small tag is 3, the real length, without the padding
  // byte.
  f.expected.u32(0x0E).u32(48).u32(6).u32(8).u32(8).u32(0).u32(5).u32(8).u32(1).u32(3);
  f.expected.u8(1).u8(0).u8(2).u8(0).text("i8").zeros(2);
  f.expected.u8(1).u8(0).u8(3).u8(0).u8(0xFF).u8(0x02).u8(0x7F).u8(0);
}

void complexSingle(WriterFixture &f) {
  LogEntry &entry = f.entry("cplx", CLASS_SINGLE, 4, 1, 2, Bytes().f32(1.0f).f32(2.0f));
  // The imaginary part is a second data element after the real one, with its own tag. In the
  // expected flags, 0x0807 is class 7 in the low byte plus the complex bit 0x0800.
  entry.imagData = f.store(Bytes().f32(-3.0f).f32(0.5f));
  entry.complexFlag = COMPLEX_FLAG;
  f.record = &entry;
  f.expected = matrix(
      0x0807, {1, 2}, "cplx",
      element(7, Bytes().f32(1.0f).f32(2.0f)).append(element(7, Bytes().f32(-3.0f).f32(0.5f))));
}

void logical(WriterFixture &f) {
  LogEntry &entry = f.entry("flags", CLASS_UINT8, 1, 1, 3, Bytes().u8(1).u8(0).u8(1));
  // The flag adds 0x0200 to class 9 in the flags word and leaves the data at one byte per value.
  // The body is 16 + 16 + 16 + 8 = 56 bytes.
  entry.logicalFlag = LOGICAL_FLAG;
  f.record = &entry;
  f.expected.u32(0x0E).u32(56).u32(6).u32(8).u32(0x0209).u32(0).u32(5).u32(8).u32(1).u32(3);
  f.expected.u32(1).u32(5).text("flags").zeros(3);
  f.expected.u8(2).u8(0).u8(3).u8(0).u8(1).u8(0).u8(1).u8(0);
}

void int16Padded(WriterFixture &f) {
  // Six bytes exceed the four that the small form can hold, so a full tag is used and two zero
  // bytes follow the data.
  f.record = &f.entry("s16", CLASS_INT16, 2, 1, 3, Bytes().u16(0x8000).u16(1).u16(0x7FFF));
  f.expected = matrix(10, {1, 3}, "s16", element(3, Bytes().u16(0x8000).u16(1).u16(0x7FFF)));
}

void uint32Small(WriterFixture &f) {
  // Four bytes are the most the small form takes; tag and value fill the eight bytes with no
  // padding.
  f.record = &f.entry("u32", CLASS_UINT32, 4, 1, 1, Bytes().u32(0xDEADBEEF));
  f.expected = matrix(13, {1, 1}, "u32", Bytes().u16(6).u16(4).u32(0xDEADBEEF));
}

void sampleOverRows(WriterFixture &f) {
  std::vector<double> values;
  for (int i = 0; i < 30; ++i)
    values.push_back(i * 0.5);
  LogVariable &var = f.doubleVariable("sample", 5, 6, values);
  // The six columns are read as a 2 x 3 sample. The 30 values go out in their stored order; only
  // the dimensions change, to 2, 3, 5.
  var.entry.nDims = 2;
  var.entry.dimsStore[0] = 2;
  var.entry.dimsStore[1] = 3;
  f.record = &var;
  // Three dimensions in 12 bytes, padded to 16.
  Bytes expected;
  expected.u32(0x0E).u32(16 + 24 + 16 + 8 + 240).u32(6).u32(8).u32(6).u32(0);
  expected.u32(5).u32(12).u32(2).u32(3).u32(5).zeros(4);
  expected.u32(1).u32(6).text("sample").zeros(2);
  expected.u32(9).u32(240).append(doubles(values));
  f.expected = expected;
}

void manyDimensions(WriterFixture &f) {
  // Static because the entry keeps just the pointer and the writer follows it after this builder
  // has returned. The values are set again on each call.
  static int32_t dims[20];
  for (int32_t &d : dims)
    d = 1;
  dims[19] = 2;
  LogVariable &var = f.doubleVariable("wide", 3, 2, {1, 2, 3, 4, 5, 6});
  // Nineteen ones and a 2 multiply to the two columns, and the row count 3 follows as the
  // twenty-first dimension.
  var.entry.nDims = 20;
  var.entry.dims = dims;
  f.record = &var;
  std::vector<int32_t> written(dims, dims + 20);
  written.push_back(3);
  f.expected = matrix(DOUBLE_FLAGS, written, "wide", element(9, doubles({1, 2, 3, 4, 5, 6})));
}

void structWithoutTime(WriterFixture &f) {
  // A structure without logged time still writes a time field, as a 0 x 0 matrix, so that names
  // and values stay in step.
  f.record = &f.structure("noTime", nullptr);
  f.kind = STRUCT_LOG_VAR_ITEM;
  f.expected = matrix(STRUCT_FLAGS, {1, 1}, "noTime",
                      fieldNames({"time", "signals"})
                          .append(matrix(DOUBLE_FLAGS, {0, 0}, "time", element(9, Bytes())))
                          .append(emptySignals()));
}

void structWithBlockName(WriterFixture &f) {
  LogVariable &time = f.doubleVariable("time", 2, 1, {0.0, 0.5});
  StructLogVariable &svar = f.structure("withBlock", &time);
  svar.blockName = f.block({f.text("blockName", "ctl")});
  svar.numActiveFields = 3;
  f.record = &svar;
  f.kind = STRUCT_LOG_VAR_ITEM;
  f.expected = matrix(STRUCT_FLAGS, {1, 1}, "withBlock",
                      fieldNames({"time", "signals", "blockName"})
                          .append(doubleMatrix("time", 2, 1, {0.0, 0.5}))
                          .append(emptySignals())
                          .append(textMatrix("blockName", "ctl")));
}

// Outputs with a variable-size second signal: values, valueDimensions, dimensions, label,
// title, plotStyle.
void outputSignals(WriterFixture &f) {
  LogVariable &time = f.doubleVariable("time", 3, 1, {0.0, 0.1, 0.2});
  StructLogVariable &svar = f.structure("outputs", &time);
  LogVariable &first = f.doubleVariable("values", 3, 2, {1, 2, 3, 4, 5, 6});
  LogVariable &second = f.doubleVariable("values", 3, 1, {7, 8, 9});
  // The values of successive signals form a chain through next, while the other fields are blocks
  // indexed by signal. Both must follow the same signal order, or a signal would get its
  // neighbour's label.
  first.next = &second;
  ValueDimensionsLog &bare = f.companions.emplace_back();
  std::strcpy(bare.varName, "valueDimensions");
  // nCols stays zero, so this signal writes an empty 3 x 0 companion. It cannot be left out,
  // because each signal has to supply a value for each name in the list.
  bare.nRows = 3;
  first.valueDimensions = &bare;
  ValueDimensionsLog &full = f.companions.emplace_back();
  std::strcpy(full.varName, "valueDimensions");
  full.nRows = 3;
  full.nCols = 1;
  full.data = static_cast<double *>(f.store(doubles({1, 0, 1})));
  second.valueDimensions = &full;

  StructLogSignals &signals = svar.signals;
  signals.numSignals = 2;
  signals.values = &first;
  signals.logValueDimensions = 1;
  signals.dimensions = f.block({f.numbers("dimensions", {2}), f.numbers("dimensions", {1})});
  signals.label = f.block({f.text("label", "ab"), f.text("label", "")});
  signals.title = f.block({f.text("title", "T0"), f.text("title", "T1")});
  signals.plotStyle = f.block({f.numbers("plotStyle", {0, 1}), f.numbers("plotStyle", {2})});
  const std::vector<std::string> fields = {"values", "valueDimensions", "dimensions",
                                           "label",  "title",           "plotStyle"};
  signals.fieldNames = f.names(fields);
  signals.numActiveFields = 6;
  f.record = &svar;
  f.kind = STRUCT_LOG_VAR_ITEM;

  Bytes elements;
  // A structure array is laid out element by element: the six fields of the first signal in name
  // order, then the six of the second.
  elements.append(doubleMatrix("values", 3, 2, {1, 2, 3, 4, 5, 6}))
      .append(doubleMatrix("valueDimensions", 3, 0, {}))
      .append(doubleMatrix("dimensions", 1, 1, {2}))
      .append(textMatrix("label", "ab"))
      .append(textMatrix("title", "T0"))
      .append(doubleMatrix("plotStyle", 1, 2, {0, 1}));
  elements.append(doubleMatrix("values", 3, 1, {7, 8, 9}))
      .append(doubleMatrix("valueDimensions", 3, 1, {1, 0, 1}))
      .append(doubleMatrix("dimensions", 1, 1, {1}))
      .append(textMatrix("label", ""))
      .append(textMatrix("title", "T1"))
      .append(doubleMatrix("plotStyle", 1, 1, {2}));
  f.expected = matrix(
      STRUCT_FLAGS, {1, 1}, "outputs",
      fieldNames({"time", "signals"})
          .append(doubleMatrix("time", 3, 1, {0.0, 0.1, 0.2}))
          .append(matrix(STRUCT_FLAGS, {1, 2}, "signals", fieldNames(fields).append(elements))));
}

// States: values, dimensions, label, blockName, stateName, inReferencedModel.
void stateSignals(WriterFixture &f) {
  StructLogVariable &svar = f.structure("states", nullptr);
  StructLogSignals &signals = svar.signals;
  signals.numSignals = 1;
  signals.values = &f.doubleVariable("values", 2, 1, {4, 5});
  signals.dimensions = f.block({f.numbers("dimensions", {1})});
  signals.label = f.block({f.text("label", "x")});
  signals.blockName = f.block({f.text("blockName", "Integrator")});
  signals.stateName = f.block({f.text("stateName", "")});
  LogEntry referenced = f.numbers("inReferencedModel", {1.0});
  // Gives flags of 0x0206, the double class with the logical bit; the value itself is still
  // written as an 8-byte double.
  referenced.logicalFlag = LOGICAL_FLAG;
  signals.inReferencedModel = f.block({referenced});
  const std::vector<std::string> fields = {"values",    "dimensions", "label",
                                           "blockName", "stateName",  "inReferencedModel"};
  signals.fieldNames = f.names(fields);
  signals.numActiveFields = 6;
  f.record = &svar;
  f.kind = STRUCT_LOG_VAR_ITEM;
  Bytes element0;
  element0.append(doubleMatrix("values", 2, 1, {4, 5}))
      .append(doubleMatrix("dimensions", 1, 1, {1}))
      .append(textMatrix("label", "x"))
      .append(textMatrix("blockName", "Integrator"))
      .append(textMatrix("stateName", ""))
      .append(matrix(0x0206, {1, 1}, "inReferencedModel", element(9, doubles({1.0}))));
  f.expected = matrix(
      STRUCT_FLAGS, {1, 1}, "states",
      fieldNames({"time", "signals"})
          .append(matrix(DOUBLE_FLAGS, {0, 0}, "time", element(9, Bytes())))
          .append(matrix(STRUCT_FLAGS, {1, 1}, "signals", fieldNames(fields).append(element0))));
}

// A signals part without labels writes no label field.
void signalsWithoutLabels(WriterFixture &f) {
  StructLogVariable &svar = f.structure("noLabels", nullptr);
  StructLogSignals &signals = svar.signals;
  signals.numSignals = 1;
  signals.values = &f.doubleVariable("values", 1, 1, {9});
  signals.dimensions = f.block({f.numbers("dimensions", {1})});
  signals.title = f.block({f.text("title", "t")});
  signals.fieldNames = f.names({"values", "dimensions", "title"});
  signals.numActiveFields = 3;
  // The record is the signals part alone; the surrounding structure only gives it a place to live.
  f.record = &signals;
  f.kind = SIGNALS_STRUCT_ITEM;
  f.expected = matrix(STRUCT_FLAGS, {1, 1}, "signals",
                      fieldNames({"values", "dimensions", "title"})
                          .append(doubleMatrix("values", 1, 1, {9}))
                          .append(doubleMatrix("dimensions", 1, 1, {1}))
                          .append(textMatrix("title", "t")));
}

// A complex int16 signal of 2 x 3 samples over 2 rows: both its values and its plot style
// carry the sample's dimensions with the row axis last (2, 3, rows).
void multiDimensionalSignals(WriterFixture &f) {
  StructLogVariable &svar = f.structure("md", nullptr);
  StructLogSignals &signals = svar.signals;
  signals.numSignals = 1;
  Bytes real, imag;
  for (uint16_t i = 0; i < 12; ++i) {
    // Each part holds 12 values, 2 rows of 6. The imaginary ones start at 0x8000, so exchanged
    // parts cannot compare equal.
    real.u16(i);
    imag.u16(uint16_t(0x8000 + i));
  }
  LogVariable &values = f.variables.emplace_back();
  f.fill(values.entry, "values", CLASS_INT16, 2, 2, 6, real);
  values.entry.dataType = BUILTIN_INT16;
  values.entry.nDims = 2;
  values.entry.dimsStore[0] = 2;
  values.entry.dimsStore[1] = 3;
  values.entry.imagData = f.store(imag);
  values.entry.complexFlag = COMPLEX_FLAG;
  signals.values = &values;
  signals.dimensions = f.block({f.numbers("dimensions", {2, 3})});
  signals.label = f.block({f.text("label", "m")});
  LogEntry plotStyle = f.numbers("plotStyle", {1, 2, 3, 4, 5, 6});
  // The plot style has a single row, so its dimensions come out as 2, 3, 1 beside the 2, 3, 2 of
  // the values.
  plotStyle.nDims = 2;
  plotStyle.dimsStore[0] = 2;
  plotStyle.dimsStore[1] = 3;
  signals.plotStyle = f.block({plotStyle});
  const std::vector<std::string> fields = {"values", "dimensions", "label", "plotStyle"};
  signals.fieldNames = f.names(fields);
  signals.numActiveFields = 4;
  f.record = &svar;
  f.kind = STRUCT_LOG_VAR_ITEM;
  Bytes element0;
  element0.append(matrix(0x080A, {2, 3, 2}, "values", element(3, real).append(element(3, imag))))
      .append(doubleMatrix("dimensions", 1, 2, {2, 3}))
      .append(textMatrix("label", "m"))
      .append(
          matrix(DOUBLE_FLAGS, {2, 3, 1}, "plotStyle", element(9, doubles({1, 2, 3, 4, 5, 6}))));
  f.expected = matrix(
      STRUCT_FLAGS, {1, 1}, "md",
      fieldNames({"time", "signals"})
          .append(matrix(DOUBLE_FLAGS, {0, 0}, "time", element(9, Bytes())))
          .append(matrix(STRUCT_FLAGS, {1, 1}, "signals", fieldNames(fields).append(element0))));
}

// The name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits or underscores.
struct WriterCase {
  const char *name;
  void (*build)(WriterFixture &);
};

const WriterCase WRITER_CASES[] = {
    {"ToutExample", toutExample},
    {"NoRows", noRows},
    {"NoRowsMultiDimensional", noRowsMultiDimensional},
    {"NameOfFive", nameOfFive},
    {"NameOfEight", nameOfEight},
    {"ThreeInt8SmallForm", threeInt8},
    {"ComplexSingle", complexSingle},
    {"Logical", logical},
    {"Int16Padded", int16Padded},
    {"Uint32SmallForm", uint32Small},
    {"SampleOverRows", sampleOverRows},
    {"ManyDimensions", manyDimensions},
    {"StructWithoutTime", structWithoutTime},
    {"StructWithBlockName", structWithBlockName},
    {"OutputSignals", outputSignals},
    {"StateSignals", stateSignals},
    {"SignalsWithoutLabels", signalsWithoutLabels},
    {"MultiDimensionalSignals", multiDimensionalSignals},
};

class WriterBytes : public testing::TestWithParam<WriterCase> {};

TEST_P(WriterBytes, MatchesAssembledBytesAndSize) {
  WriterFixture f;
  GetParam().build(f);
  ASSERT_EQ(f.expected.size() % 8, 0u) << "the assembled element itself is misaligned";

  // The size pass fills in nBytes with the body alone, which is why the 8 bytes of the tag are
  // added before comparing.
  QntItem probe{ELEMENT_MATRIX, 0, f.record};
  ASSERT_EQ(sx_ProcessQntItem(nullptr, &probe, f.kind, 0), 0); // the size pass uses no stream
  EXPECT_EQ(uint64_t{probe.nBytes} + 8, f.expected.size());

  support::MemoryStream memory;
  // A fresh item with a zero count shows that sx_WriteQntItem finds the size itself and does not
  // rely on an earlier size pass.
  QntItem item{ELEMENT_MATRIX, 0, f.record};
  ASSERT_EQ(sx_WriteQntItem(memory.stream(), &item, f.kind), 0);
  const std::vector<uint8_t> written = memory.close();
  EXPECT_EQ(written, f.expected.bytes);
  EXPECT_EQ(item.nBytes, probe.nBytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterBytes, testing::ValuesIn(WRITER_CASES),
                         [](const testing::TestParamInfo<WriterCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(WriterHeader, Is128AssembledBytes) {
  support::MemoryStream memory;
  ASSERT_EQ(sx_WriteQntFileHeader(memory.stream()), 0);
  const std::vector<uint8_t> written = memory.close();
  EXPECT_EQ(written, support::header().bytes);
  ASSERT_EQ(written.size(), 128u);
  // Looks at bytes 116 to 123 without the assembled header, so a mistake shared by the writer and
  // the helper would still show.
  EXPECT_EQ(std::string(written.begin() + 116, written.begin() + 124), "        ");
}

TEST(WriterHeader, FileWithTwoElementsKeepsEveryElementOn8ByteBoundaries) {
  WriterFixture f;
  outputSignals(f);
  WriterFixture g;
  // This element is 8 + 48 = 56 bytes, so the structure after it starts at 128 + 56 = 184, a
  // multiple of 8. Without the padding of its three data bytes, what follows would be shifted.
  threeInt8(g);
  support::MemoryStream memory;
  ASSERT_EQ(sx_WriteQntFileHeader(memory.stream()), 0);
  QntItem first{ELEMENT_MATRIX, 0, g.record};
  QntItem second{ELEMENT_MATRIX, 0, f.record};
  ASSERT_EQ(sx_WriteQntItem(memory.stream(), &first, MATRIX_ITEM), 0);
  ASSERT_EQ(sx_WriteQntItem(memory.stream(), &second, STRUCT_LOG_VAR_ITEM), 0);
  Bytes expected = support::header();
  expected.append(g.expected).append(f.expected);
  EXPECT_EQ(memory.close(), expected.bytes);
}

TEST(WriterElementTypes, FollowTheClassTable) {
  // Indexed by array class, and the numbers seldom agree: class 6 gives type 9, class 8 gives type
  // 1. Classes 1, 2 and 18 give -1 and not 0, so a caller must not take any non-zero result for a
  // type.
  const int32_t expected[20] = {0, -1, -1, 0, 4, 0, 9, 7, 1, 2, 3, 4, 5, 6, 12, 13, 0, 0, -1, 0};
  for (int32_t arrayClass = 0; arrayClass < 20; ++arrayClass)
    EXPECT_EQ(sx_GetQntElementType(arrayClass), expected[arrayClass]) << arrayClass;
  EXPECT_EQ(sx_GetQntElementType(-1), 0);
  // 0x209 is class 9 together with the logical bit. The lookup does not mask flags off, so it
  // needs the bare class.
  EXPECT_EQ(sx_GetQntElementType(0x209), 0);
}

TEST(WriterItemKinds, UnexpectedKindsAreReportedAndWriteNothing) {
  WriterFixture f;
  toutExample(f);
  const struct {
    int32_t kind;
    const char *message;
  } cases[] = {
      {DATA_ITEM, "Unexpected itemKind = DATA_ITEM in sx_ProcessQntItem @A\n"},
      {7, "Unexpected itemKind=7 in sx_ProcessQntItem @B\n"},
      {-1, "Unexpected itemKind=-1 in sx_ProcessQntItem @B\n"},
  };
  for (const auto &c : cases) {
    support::MemoryStream memory;
    QntItem item{ELEMENT_MATRIX, 0, f.record};
    testing::internal::CaptureStderr();
    // Both passes return -1, which sx_WriteQntItem turns into 1. Each of the three calls prints
    // the message once, hence the three copies expected below.
    EXPECT_EQ(sx_ProcessQntItem(memory.stream(), &item, c.kind, 1), -1);
    EXPECT_EQ(sx_ProcessQntItem(memory.stream(), &item, c.kind, 0), -1);
    EXPECT_EQ(sx_WriteQntItem(memory.stream(), &item, c.kind), 1);
    std::fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(c.message) + c.message + c.message);
    EXPECT_EQ(item.nBytes, 0u);
    EXPECT_TRUE(memory.close().empty());
  }
}

TEST(WriterPlainItems, NormalAndSmallForms) {
  const unsigned char bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // A plain item takes its length from the caller's nBytes. Four bytes fit the small form, 8 in
  // all; five need a full tag and three zeros, 16 in all; nine need seven zeros. With no data both
  // forms would give the same eight bytes.
  const struct {
    uint32_t n;
    Bytes expected;
  } cases[] = {
      {0, Bytes().u32(2).u32(0)},
      {4, Bytes().u16(2).u16(4).raw(bytes, 4)},
      {5, Bytes().u32(2).u32(5).raw(bytes, 5).zeros(3)},
      {8, Bytes().u32(2).u32(8).raw(bytes, 8)},
      {9, Bytes().u32(2).u32(9).raw(bytes, 9).zeros(7)},
  };
  for (const auto &c : cases) {
    support::MemoryStream memory;
    QntItem item{ELEMENT_UINT8, c.n, bytes};
    EXPECT_EQ(sx_WriteQntItem(memory.stream(), &item, DATA_ITEM), 0);
    EXPECT_EQ(memory.close(), c.expected.bytes) << c.n;
  }
}

// A matrix the format's 32-bit element count or byte counts cannot describe is refused
// before any byte is written; the largest ones that fit are sized exactly.
TEST(WriterLimits, RefusesMatricesBeyondThe32BitCounts) {
  // Two doubles suffice because the size pass reads no data and refused matrices are turned down
  // before any is written. Matrices that fit are only sized, never written from this buffer.
  static double dummy[2];
  // At 536870905 rows the body is 4294967240 + 48 = 4294967288 bytes, which fits 32 bits; one row
  // more makes 4294967296, which does not. The product 65536 x 65536 would wrap to 0 in 32 bits
  // and pass for an empty matrix.
  const struct {
    int32_t rows, cols;
    size_t elementSize;
    bool complex;
    int32_t result;
    uint64_t nBytes; // for a fitting matrix: 16 flags + 16 dims + 8 name + the data element
  } cases[] = {
      {65536, 65536, 1, false, 1, 0},                      // 2^32 elements
      {46341, 46341, 1, false, 1, 0},                      // just above 2^31 - 1 elements
      {INT32_MAX, 1, 1, false, 0, 40 + 8 + 2147483648ull}, // 2^31 - 1 elements fit
      {1 << 30, 1, 8, false, 1, 0},                        // 2^33 data bytes
      {2147483646, 1, 2, false, 1, 0},                     // data fits, the matrix not
      {536870905, 1, 8, false, 0, 40 + 8 + 4294967240ull}, // the largest that fits
      {536870906, 1, 8, false, 1, 0},                      // 8 bytes more: 2^32
      {1 << 28, 1, 8, true, 1, 0},                         // each part fits, both not
      {-1, 1, 8, false, 1, 0},                             // a negative count
  };
  for (const auto &c : cases) {
    LogEntry entry{};
    std::strcpy(entry.varName, "x");
    entry.nRows = c.rows;
    entry.nCols = c.cols;
    entry.nDims = 1;
    entry.realData = dummy;
    entry.imagData = dummy;
    entry.complexFlag = c.complex ? COMPLEX_FLAG : 0;
    // Set apart from the class, which stays uint8, so that the byte counts can be varied freely.
    entry.elementSize = c.elementSize;
    entry.arrayClass = CLASS_UINT8;
    QntItem sized{ELEMENT_MATRIX, 0, &entry};
    EXPECT_EQ(sx_ProcessQntItem(nullptr, &sized, MATRIX_ITEM, 0), c.result) << c.rows;
    if (c.result == 0) {
      EXPECT_EQ(sized.nBytes, c.nBytes) << c.rows;
      continue;
    }
    support::MemoryStream memory;
    QntItem item{ELEMENT_MATRIX, 0, &entry};
    EXPECT_EQ(sx_WriteQntItem(memory.stream(), &item, MATRIX_ITEM), 1);
    EXPECT_TRUE(memory.close().empty()) << c.rows;
  }
}

// Records whose field names do not match the fields they hold, or that lack data, are
// refused rather than written so that a reader pairs names and values wrongly.
TEST(WriterLimits, RefusesInconsistentRecords) {
  const std::function<void(WriterFixture &)> faults[] = {
      [](WriterFixture &f) { // a label block the names do not list
        signalsWithoutLabels(f);
        // The object behind the const pointer is a non-const member of the fixture, so changing it
        // through this cast is well defined.
        auto *signals = static_cast<StructLogSignals *>(const_cast<void *>(f.record));
        signals->label = f.block({f.text("label", "z")});
      },
      [](WriterFixture &f) { // one name too many
        signalsWithoutLabels(f);
        auto *signals = static_cast<StructLogSignals *>(const_cast<void *>(f.record));
        signals->fieldNames = f.names({"values", "dimensions", "title", "label"});
        signals->numActiveFields = 4;
      },
      [](WriterFixture &f) { // the first name is not "values"
        signalsWithoutLabels(f);
        auto *signals = static_cast<StructLogSignals *>(const_cast<void *>(f.record));
        signals->fieldNames = f.names({"value", "dimensions", "title"});
      },
      [](WriterFixture &f) { // current sizes logged, no "valueDimensions" among the names
        signalsWithoutLabels(f);
        static_cast<StructLogSignals *>(const_cast<void *>(f.record))->logValueDimensions = 1;
      },
      [](WriterFixture &f) { // no names at all for a signal that has fields
        signalsWithoutLabels(f);
        auto *signals = static_cast<StructLogSignals *>(const_cast<void *>(f.record));
        signals->numActiveFields = 0;
      },
      [](WriterFixture &f) { // no name list
        signalsWithoutLabels(f);
        auto *signals = static_cast<StructLogSignals *>(const_cast<void *>(f.record));
        signals->fieldNames = nullptr;
      },
      [](WriterFixture &f) { // fewer values variables than signals
        signalsWithoutLabels(f);
        auto *signals = static_cast<StructLogSignals *>(const_cast<void *>(f.record));
        // The dimensions and titles grow to two entries along with the count, which leaves the
        // values chain, still one long, as the only shortfall.
        signals->numSignals = 2;
        signals->dimensions = f.block({f.numbers("dimensions", {1}), f.numbers("dimensions", {1})});
        signals->title = f.block({f.text("title", "t"), f.text("title", "u")});
      },
      [](WriterFixture &f) { // three fields announced, no block name
        structWithoutTime(f);
        static_cast<StructLogVariable *>(const_cast<void *>(f.record))->numActiveFields = 3;
      },
      [](WriterFixture &f) { // rows without data
        toutExample(f);
        static_cast<LogVariable *>(const_cast<void *>(f.record))->entry.realData = nullptr;
      },
      [](WriterFixture &f) { // no class
        toutExample(f);
        static_cast<LogVariable *>(const_cast<void *>(f.record))->entry.arrayClass = 0;
      },
  };
  for (size_t i = 0; i < std::size(faults); ++i) {
    WriterFixture f;
    faults[i](f);
    support::MemoryStream memory;
    QntItem item{ELEMENT_MATRIX, 0, f.record};
    EXPECT_EQ(sx_WriteQntItem(memory.stream(), &item, f.kind), 1) << i;
    EXPECT_TRUE(memory.close().empty()) << i;
  }
}

TEST(WriterLimits, DimensionListThatCannotBeHadFailsTheItem) {
  WriterFixture f;
  manyDimensions(f);
  support::MemoryStream memory;
  QntItem item{ELEMENT_MATRIX, 0, f.record};
  // The 21 dimensions need a block from the heap. When that is refused the item must fail before
  // its tag goes out, or the file would hold the start of an element with no body.
  sx_HeapFailRequest(1, 0);
  EXPECT_EQ(sx_WriteQntItem(memory.stream(), &item, MATRIX_ITEM), 1);
  EXPECT_TRUE(memory.close().empty());
}

// Every cut across a file with structures fails the routine that meets it, the header
// included, and only the whole file succeeds.
TEST(WriterShortWrites, EveryCutFails) {
  WriterFixture f;
  outputSignals(f);
  auto *svar = static_cast<StructLogVariable *>(const_cast<void *>(f.record));
  // The block name and the count change together. With only one of them changed the writer would
  // refuse the record for that reason, and the cuts would prove nothing.
  svar->blockName = f.block({f.text("blockName", "plant")});
  svar->numActiveFields = 3;
  QntItem sized{ELEMENT_MATRIX, 0, svar};
  ASSERT_EQ(sx_ProcessQntItem(nullptr, &sized, STRUCT_LOG_VAR_ITEM, 0), 0);
  const size_t total = 128 + 8 + size_t(sized.nBytes);
  // n is the number of bytes the stream accepts. Below 128 the header fails and no item is tried;
  // from 128 to total - 1 the item fails; at total both succeed.
  for (size_t n = 0; n <= total; ++n) {
    // Must stay alive until the fclose below, because the stream was opened with a pointer to it.
    support::WriteLimit limit{n};
    FILE *stream = support::openLimitedStream(&limit);
    ASSERT_NE(stream, nullptr);
    const int32_t headerResult = sx_WriteQntFileHeader(stream);
    EXPECT_EQ(headerResult, n < 128 ? 1 : 0) << n;
    if (headerResult == 0) {
      QntItem item{ELEMENT_MATRIX, 0, svar};
      EXPECT_EQ(sx_WriteQntItem(stream, &item, STRUCT_LOG_VAR_ITEM), n < total ? 1 : 0) << n;
    }
    std::fclose(stream);
  }
}
} // namespace
