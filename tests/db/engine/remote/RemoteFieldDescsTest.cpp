// A field list from a server is outside input: it is taken only when every
// descriptor fits the record it describes, and a computed field's
// expression comes through the bounded loader.
#include <gtest/gtest.h>

#include <vector>

#include "db/engine/wire/RemoteCursorCalls.h"
#include "db/expr/ExpFlatForm.h"
#include "db/expr/ExpressionParser.h"
#include "tests/db/engine/support/EngineTestSupport.h"

namespace ostrel::test {
namespace {

// Integer fields laid out from offset 9 in a record of 9 + 5 * n bytes.
std::vector<TFieldDesc> IntegerFields(int n) {
  std::vector<TFieldDesc> fields;
  for (int i = 0; i < n; ++i) fields.push_back(Field(std::string("F").append(std::to_string(i)), fldInteger));
  // NumberFields runs once the whole list is built; for n = 2 the record is 9 + 2 * 5 = 19 bytes,
  // the record size the test passes to the reader.
  NumberFields(fields);
  return fields;
}

// A reply of `descs`; `expression` follows each computed field.
TRemoteReader Reply(const std::vector<TFieldDesc>& descs, size_t count, const std::vector<uint8_t>& expression) {
  TRemoteWriter w;
  w.Begin(0);
  // The count is written apart from `descs.size()`, so a case can claim more or fewer fields than
  // it sends descriptors for.
  w.AddUInt16(static_cast<uint16_t>(count));
  for (const TFieldDesc& d : descs) {
    w.AddItem(d.Data(), d.Bytes.size());
    if (d.Computed()) {
      // The length goes out even when the expression is empty; an empty one sends length 0 and no
      // item bytes.
      w.AddInt32(static_cast<int32_t>(expression.size()));
      if (!expression.empty()) w.AddItem(expression.data(), expression.size());
    }
  }
  TRemoteReader r;
  r.Load(w.Finish(false), false);
  return r;
}

std::vector<uint8_t> FlatOf(const char* text) {
  TExpressionParser parser;
  // The text is parsed as a filter expression and its tree flattened to the byte form that follows
  // a computed field.
  parser.SetText(text);
  parser.NextToken();
  TExpTreePtr tree(parser.ParseExpression(pfFilter));
  std::vector<uint8_t> flat;
  SaveExpTree(tree.get(), flat);
  return flat;
}

TEST(RemoteFieldDescs, AFieldListIsTakenOnlyWhenEveryDescriptorFitsItsRecord) {
  const uint32_t recordSize = 9 + 2 * 5;
  const std::vector<uint8_t> flat = FlatOf("F0 + 1");
  struct TCase {
    const char* what;
    std::vector<TFieldDesc> descs;
    size_t count;
    std::vector<uint8_t> expression;
    TEngineErrorCode code;
  };
  std::vector<TFieldDesc> computed = IntegerFields(3);
  // Setting the flag byte makes the third field computed; at offset 9 + 2 * 5 = 19 it lies past
  // the 19-byte record, and this case expects that to be accepted.
  computed[2].Bytes[TFieldDesc::kComputed] = 1;
  std::vector<TFieldDesc> outside = IntegerFields(2);
  // The offset is exactly the record size, 19, so the stored field would begin where the record
  // ends.
  outside[1].SetOffset(static_cast<uint16_t>(recordSize));
  std::vector<TFieldDesc> garbage = IntegerFields(2);
  // From kMemoryOnly to the end the descriptor is filled with 0xAB; the reply is still accepted,
  // and the loop below checks that those bytes read back as zeros.
  std::fill(garbage[0].Bytes.begin() + TFieldDesc::kMemoryOnly, garbage[0].Bytes.end(), 0xAB);
  std::vector<uint8_t> cut = flat;
  cut.resize(cut.size() / 2);
  const TCase cases[] = {
      {"two stored fields", IntegerFields(2), 2, {}, OSTREL_NONE},
      {"a computed field behind the record", computed, 3, flat, OSTREL_NONE},
      {"engine memory bytes from the wire", garbage, 2, {}, OSTREL_NONE},
      {"a field past the record", outside, 2, {}, OSTREL_UNCOMPRESS},
      {"more fields than a header holds", IntegerFields(2), 2000, {}, OSTREL_UNCOMPRESS},
      {"fewer descriptors than counted", IntegerFields(2), 3, {}, OSTREL_UNCOMPRESS},
      {"an expression cut short", computed, 3, cut, OSTREL_UNCOMPRESS},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TRemoteReader reply = Reply(c.descs, c.count, c.expression);
    std::vector<TExpTreePtr> expressions;
    std::vector<TFieldDesc> read;
    // A throw leaves `read` unassigned, so a refused list can only be empty.
    EXPECT_EQ(CodeOf([&] { read = TRemoteCursorCalls::ReadFieldDescs(reply, 33000, recordSize, expressions); }),
              c.code);
    if (c.code != OSTREL_NONE) {
      EXPECT_TRUE(read.empty());
      continue;
    }
    ASSERT_EQ(read.size(), c.descs.size());
    // There is one expression slot for each descriptor, null for stored fields and filled for
    // computed ones.
    ASSERT_EQ(expressions.size(), c.descs.size());
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].Name(), c.descs[i].Name());
      EXPECT_EQ(expressions[i] != nullptr, c.descs[i].Computed());
      EXPECT_TRUE(std::all_of(read[i].Bytes.begin() + TFieldDesc::kMemoryOnly, read[i].Bytes.end(),
                              [](uint8_t b) { return b == 0; }));
    }
  }
}

}  // namespace
}  // namespace ostrel::test
