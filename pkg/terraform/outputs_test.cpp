/*
 * Tests formatOutputs and OutputsForLog. They check that every JSON kind of value and type
 * survives decoding, that "{}" gives no outputs, that each malformed input fails with an exact
 * message free of sensitive text, and that the log form drops sensitive values.
 */
#include "pkg/terraform/outputs.h"

#include <gtest/gtest.h>

namespace {

// A default logger is enough because no test inspects log lines.
base::Logger quiet() { return base::Logger(); }

TEST(FormatOutputs, KeepsEveryKindOfValueAsDecoded) {
  const char* text = R"({
    "empty_obj": {"sensitive": false, "type": ["object", {}], "value": {}},
    "flag": {"sensitive": false, "type": "bool", "value": true},
    "list": {"sensitive": false, "type": ["list", "string"], "value": ["a", "b"]},
    "num": {"sensitive": false, "type": "number", "value": 1.5},
    "obj": {"sensitive": false, "type": ["object", {"b": "number", "a": "string"}], "value": {"b": 1, "a": "x"}},
    "secret": {"sensitive": true, "type": "string", "value": "hunter2", "extra": 1},
    "text": {"sensitive": false, "type": "string", "value": "true"},
    "bare": {}
  })";
  auto got = terraform::formatOutputs(text, quiet());
  ASSERT_TRUE(got) << got.error().Message();
  const terraform::Outputs& o = *got;
  // The count includes "bare", whose empty object still makes an entry, and "secret", whose
  // unknown "extra" member is ignored without error.
  ASSERT_EQ(o.size(), 8u);
  EXPECT_TRUE(o.at("flag").Value.is_boolean());
  EXPECT_TRUE(o.at("text").Value.is_string());  // the text "true" is no boolean
  // This compares whole JSON values, so the element order of the list matters.
  EXPECT_EQ(o.at("list").Value, base::Json::parse(R"(["a","b"])"));
  EXPECT_EQ(o.at("list").Type, base::Json::parse(R"(["list","string"])"));
  EXPECT_TRUE(o.at("num").Value.is_number());
  EXPECT_EQ(o.at("num").Value.get<double>(), 1.5);
  // Object members keep the order Terraform printed them in.
  EXPECT_EQ(o.at("obj").Value.dump(), R"({"b":1,"a":"x"})");
  // An empty object value stays an object and is not turned into null.
  EXPECT_TRUE(o.at("empty_obj").Value.is_object());
  EXPECT_TRUE(o.at("secret").Sensitive);
  // Missing members leave the fields empty.
  EXPECT_FALSE(o.at("bare").Sensitive);
  EXPECT_TRUE(o.at("bare").Type.is_null());
  EXPECT_TRUE(o.at("bare").Value.is_null());
}

TEST(FormatOutputs, EmptyObjectIsNoOutputs) {
  auto got = terraform::formatOutputs("{}\n", quiet());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->empty());
}

TEST(FormatOutputs, DecodingIsAllOrNothing) {
  struct Case {
    std::string name;
    std::string text;
    std::string cause;
  };
  // Each cause is the text after the fixed prefix that formatOutputs puts on every decoding
  // failure.
  const Case cases[] = {
      {"empty text", "", "unexpected end of JSON input"},
      {"blank text", " \n", "unexpected end of JSON input"},
      {"sensitive as text", R"({"a": {"sensitive": "yes", "value": 1}})",
       "member \"sensitive\" of output \"a\" is not a boolean"},
      {"not an object", "[1]", "the outputs are not a JSON object"},
      {"output not an object", R"({"a": 3})", "output \"a\" is not a JSON object"},
      // The cause names a position only: the text may hold sensitive values.
      {"truncated", R"({"a": {"sensitive": true, "value": "hunter2)", "invalid JSON at byte 44"},
  };
  for (const Case& c : cases) {
    auto got = terraform::formatOutputs(c.text, quiet());
    // ASSERT inside the loop ends the whole test at the first case that decodes without error.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), "failed to unmarshal the terraform output data: " + c.cause) << c.name;
    // This also covers the truncated case, whose input holds the secret but whose message must
    // not.
    EXPECT_EQ(got.error().Message().find("hunter2"), std::string::npos) << c.name;
  }
}

TEST(OutputsForLog, LeavesSensitiveValuesOut) {
  terraform::Outputs o;
  // Brace initialization follows the field order Sensitive, Type, Value, and the string literals
  // become JSON strings.
  o["ip"] = {false, "string", "10.0.0.1"};
  o["token"] = {true, "string", "hunter2"};
  base::Json j = terraform::OutputsForLog(o);
  // The expected text relies on the map visiting names in sorted order and on ToJson's member
  // order within each output.
  EXPECT_EQ(j.dump(), R"({"ip":{"sensitive":false,"type":"string","value":"10.0.0.1"},)"
                      R"("token":{"sensitive":true,"type":"string"}})");
}

}  // namespace
