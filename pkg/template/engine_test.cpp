// Tests of the template engine. Every expected text below is what Go's
// text/template prints for the same template and data (maps of interface{}
// values, integers as int), except where a comment says otherwise.
#include "pkg/template/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// The data most cases render. Integers and floats keep their JSON kinds.
const char* const kData = R"json({
  "Name": "eks-1",
  "A": {"B": "nested", "C": {"D": 4}},
  "T": true,
  "F": false,
  "I": 42,
  "Neg": -7,
  "Fl": 1.5,
  "Fl3": 3.0,
  "Big": 1e+21,
  "Mil": 1000000.0,
  "Small": 0.0001,
  "Tiny": 1e-05,
  "Zero": 0,
  "ZeroF": 0.0,
  "S": "abc",
  "E": "",
  "L": ["a", "b"],
  "LE": [],
  "LN": ["a", null],
  "LL": [["x", 1], [true]],
  "M": {"b": 2, "a": "x"},
  "ME": {},
  "N": null,
  "U": "héllo",
  "Groups": [{"Name": "g1", "Items": ["i1", "i2"]}, {"Name": "g2", "Items": []}],
  "Prefix": "P",
  "V": "1.29",
  "Obj": {"z": null, "y": [1, 2.5]},
  "Huge": 18446744073709551615
})json";

// One shared instance, so that FunctionFailureKeepsItsCause can use base::Is to check that the
// error from "fail" survives inside the wrapped execution error.
const base::Error ErrBoom = base::Error::New("boom");

// "replace" as the module templates use it: old, new, then the subject, so
// that the subject can come from a pipeline. "fail" always fails.
text::FuncMap TestFuncs() {
  // A fresh map is built for each call, because Parse takes the FuncMap by value.
  text::FuncMap funcs;
  // Arity 3 makes the engine reject other argument counts before the lambda runs ("args" expects
  // "want 3 got 2"), so the indexing of args[0] to args[2] below depends on that check.
  funcs["replace"] = {3, [](const std::vector<Json>& args) -> base::Result<Json> {
                        // A missing field arrives as null and fails here with "replace takes
                        // texts", before any get_ref call.
                        for (const Json& a : args) {
                          if (!a.is_string()) return base::Fail(base::Error::New("replace takes texts"));
                        }
                        // from and to are references into args; s is a copy because it is edited
                        // in place.
                        const std::string& from = args[0].get_ref<const std::string&>();
                        const std::string& to = args[1].get_ref<const std::string&>();
                        std::string s = args[2];
                        // An empty search text would match at every position, and with an empty
                        // replacement the loop below would not advance, so the subject is returned
                        // unchanged.
                        if (from.empty()) return Json(s);
                        // The search resumes after the inserted text, so a replacement that
                        // contains `from` is not scanned again. For example, from ".", to "" on
                        // "1.29" finds index 1, erases it, then searches from 1 and finds nothing,
                        // giving "129".
                        for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) {
                          s.replace(i, from.size(), to);
                        }
                        return Json(s);
                      }};
  // Takes no arguments and always fails with ErrBoom; the cases use it to reach error paths and to
  // show that and/or never evaluate it.
  funcs["fail"] = {0, [](const std::vector<Json>&) -> base::Result<Json> { return base::Fail(ErrBoom); }};
  return funcs;
}

// One table row, used both by the rendering tables and by the error tables.
struct Case {
  // SCOPED_TRACE shows it on failures, and execution error texts repeat it in "template: <name>:"
  // and "executing \"<name>\"".
  const char* name;  // also the template's name
  const char* text;
  // ExpectRenders compares it to the rendered text; the error loops compare it to the whole error
  // message.
  const char* want;            // output, or error message
  // A given text replaces kData entirely, e.g. "null" makes dot null for the "nildata" case.
  const char* data = nullptr;  // JSON; kData when not given
};

// Parses the data again for each case. ordered_json keeps the input key order, so cases like "dot"
// ({"z":..,"a":..} printed as map[a:.. z:..]) show that the engine sorts keys itself.
Json DataOf(const Case& c) { return Json::parse(c.data ? c.data : kData); }

// Parses each case with TestFuncs, renders it to a string and compares. An ASSERT failure returns
// from this helper, so the cases after a failing one are not run.
void ExpectRenders(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Result works like an expected value: has_value() on success, error() on failure.
    auto t = text::Template::Parse(c.name, c.text, TestFuncs());
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    auto out = t->Execute(DataOf(c));
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, c.want);
  }
}

TEST(TemplateExecute, RendersValuesAsGoPrintsThem) {
  ExpectRenders({
      {"text", "plain text\n", "plain text\n"},
      {"field", "{{.Name}}", "eks-1"},
      {"nested", "{{.A.B}} {{.A.C.D}}", "nested 4"},
      {"dollar", "{{$}}|{{$.Name}}", "map[Name:n]|n", "{\"Name\": \"n\"}"},
      {"dot", "{{.}}", "map[a:[1 x] z:1]", "{\"z\": 1, \"a\": [1, \"x\"]}"},
      {"dotstr", "{{.}}", "just a string", "\"just a string\""},
      {"bools", "{{.T}} {{.F}} {{true}} {{false}}", "true false true false"},
      {"ints", "{{.I}} {{.Neg}} {{.Zero}} {{.Huge}}", "42 -7 0 18446744073709551615"},
      {"floats", "{{.Fl}} {{.Fl3}} {{.Big}} {{.Mil}} {{.Small}} {{.Tiny}} {{.ZeroF}}",
       "1.5 3 1e+21 1e+06 0.0001 1e-05 0"},
      {"floats2", "{{.a}} {{.b}} {{.c}} {{.d}} {{.e}} {{.f}} {{.g}}",
       "123456 1.234567e+06 0.1 -2.5e-07 1e+100 100.25 5e-324",
       "{\"a\": 123456.0, \"b\": 1234567.0, \"c\": 0.1, \"d\": -2.5e-07, \"e\": 1e+100, \"f\": 100.25, \"g\": 5e-324}"},
      {"lists", "{{.L}} {{.LE}} {{.LN}} {{.LL}}", "[a b] [] [a <nil>] [[x 1] [true]]"},
      {"maps", "{{.M}} {{.ME}} {{.Obj}}", "map[a:x b:2] map[] map[y:[1 2.5] z:<nil>]"},
      {"missing", "[{{.Missing}}] [{{.N}}] [{{.Missing.Deeper}}] [{{.A.Missing}}]",
       "[<no value>] [<no value>] [<no value>] [<no value>]"},
      {"nildata", "[{{.}}] [{{.X}}] [{{$}}]", "[<no value>] [<no value>] [<no value>]", "null"},
      {"root_list", "{{range .}}{{.}};{{end}}", "a;1;true;<no value>;2.5;", "[\"a\", 1, true, null, 2.5]"},
      {"utf8_text", "🗸  {{.S}} ⚠️ {{.U}}", "🗸  abc ⚠️ héllo"},
      {"strings", "{{\"a\\tb\\u00e9\\x41\\101\\\"q\\\\\"}}|{{`raw\\n`}}", "a\tbéAA\"q\\|raw\\n"},
      {"char", "{{'a'}} {{'\\n'}} {{'é'}}", "97 10 233"},
      {"numbers", "{{0x1F}} {{1.50}} {{1e3}} {{-7}} {{+5}} {{0o17}} {{017}} {{0b101}} {{.5}}",
       "31 1.5 1000 -7 5 15 15 5 0.5"},
      {"chain", "{{(.A).B}} {{(.A).C.D}}", "nested 4"},
      {"ws_in_action", "{{ .Name }}{{  if  .T  }}y{{  end  }}", "eks-1y"},
      {"newline_in_action", "{{.Name\n}}{{if\n.T}}y{{end}}", "eks-1y"},
  });
}

// False values are false, 0, 0.0, "", an empty list or object, null and a missing key; the string
// "0" is true because it is not empty. In "elseif", .F and .E are false and .I (42) is true, so
// "c" is chosen.
TEST(TemplateExecute, ConditionalsFollowGoTruth) {
  // "else with" is Go 1.23's.
  ExpectRenders({
      {"if", "{{if .T}}yes{{end}}|{{if .F}}yes{{else}}no{{end}}", "yes|no"},
      {"elseif", "{{if .F}}a{{else if .E}}b{{else if .I}}c{{else}}d{{end}}", "c"},
      {"elseif2", "{{if .F}}a{{else if .E}}b{{else}}d{{end}}", "d"},
      {"truth_false",
       "{{if .F}}T{{else}}F{{end}}{{if .Zero}}T{{else}}F{{end}}{{if .ZeroF}}T{{else}}F{{end}}{{if .E}}T{{else}}F{{end}}{{if .LE}}T{{else}}F{{end}}{{if .ME}}T{{else}}F{{end}}{{if .N}}T{{else}}F{{end}}{{if .Missing}}T{{else}}F{{end}}{{if 0}}T{{else}}F{{end}}{{if \"\"}}T{{else}}F{{end}}",
       "FFFFFFFFFF"},
      {"truth_true",
       "{{if .T}}T{{else}}F{{end}}{{if .I}}T{{else}}F{{end}}{{if .Neg}}T{{else}}F{{end}}{{if .Fl}}T{{else}}F{{end}}{{if .S}}T{{else}}F{{end}}{{if .L}}T{{else}}F{{end}}{{if .LN}}T{{else}}F{{end}}{{if .M}}T{{else}}F{{end}}{{if .Obj}}T{{else}}F{{end}}{{if \"0\"}}T{{else}}F{{end}}{{if 1}}T{{end}}",
       "TTTTTTTTTTT"},
      {"with", "{{with .A}}{{.B}}{{end}}|{{with .E}}x{{else}}empty{{end}}|{{with .Missing}}x{{end}}", "nested|empty|"},
      {"with_dot", "{{with $x := .S}}{{.}}{{$x}}{{end}}", "abcabc"},
      {"elsewith", "{{with .E}}a{{else with .S}}{{.}}{{else}}c{{end}}", "abc"},
      {"if_var", "{{if $x := .S}}{{$x}}{{end}}", "abc"},
  });
}

// In "range_assign", `=` assigns the outer $i and $v rather than declaring new ones, so after the
// loop over ["a","b"] they hold 1 and "b". In "var_scopes", `:=` inside range declares a new $x
// that ends with the range, while `=` inside with changes the outer one, giving "ab outer abc".
TEST(TemplateExecute, RangeAndVariables) {
  // Objects are ranged in sorted key order, whatever order the record has.
  ExpectRenders({
      {"range", "{{range .L}}<{{.}}>{{end}}", "<a><b>"},
      {"range_iv", "{{range $i, $v := .L}}{{$i}}={{$v}};{{end}}", "0=a;1=b;"},
      {"range_v", "{{range $v := .L}}{{$v}}{{end}}", "ab"},
      {"range_map", "{{range $k, $v := .M}}{{$k}}:{{$v}} {{end}}", "a:x b:2 "},
      {"range_map_dot", "{{range .M}}{{.}} {{end}}", "x 2 "},
      {"range_else_empty", "{{range .LE}}x{{else}}empty{{end}}", "empty"},
      {"range_else_missing", "{{range .Missing}}x{{else}}none{{end}}", "none"},
      {"range_else_null", "{{range .N}}x{{else}}null{{end}}", "null"},
      {"range_else_map", "{{range .ME}}x{{else}}emptymap{{end}}", "emptymap"},
      {"range_nulls", "{{range .LN}}[{{.}}]{{end}}", "[a][<no value>]"},
      {"nested_range", "{{range .Groups}}{{$.Prefix}}-{{.Name}}:{{range .Items}}{{.}},{{else}}none{{end}};{{end}}",
       "P-g1:i1,i2,;P-g2:none;"},
      {"range_assign", "{{$i := 0}}{{$v := 0}}{{range $i, $v = .L}}{{end}}{{$i}}{{$v}}", "1b"},
      {"vars", "{{$x := .S}}{{$x}}{{$x = \"new\"}}{{$x}}", "abcnew"},
      {"var_in_if", "{{$x := 1}}{{if .T}}{{$x = 2}}{{$y := 3}}{{$y}}{{end}}{{$x}}", "32"},
      {"var_fields", "{{$a := .A}}{{$a.B}} {{$a.C.D}}", "nested 4"},
      {"var_pipe", "{{$x := .V | replace \".\" \"\"}}{{$x}}", "129"},
      {"var_scopes",
       "{{$x := \"outer\"}}{{range .L}}{{$x := .}}{{$x}}{{end}} {{$x}} {{with .S}}{{$x = .}}{{end}}{{$x}}",
       "ab outer abc"},
  });
}

// A trim marker removes every adjacent space, tab, CR and LF, but only on its own side. In
// "trim_comment_left" the two spaces before "y" stay, giving "x  y". "{{-3}}" has no space after
// the dash, so it is the number -3 and not a trim.
TEST(TemplateExecute, TrimMarkersAndComments) {
  ExpectRenders({
      {"comment", "a{{/* a comment */}}b", "ab"},
      {"comment_trim", "a \n {{- /* c */ -}} \n b", "ab"},
      {"comment_ml", "a{{/* line1\nline2 */}}b", "ab"},
      {"trim", "a  {{- \"x\" -}}  b", "axb"},
      {"trim_left", "a \t\n{{- .S}} b", "aabc b"},
      {"trim_right", "a {{.S -}} \n\t b", "a abcb"},
      {"trim_ws_types", "a\r\n\t {{- .S -}} \r\n\tb", "aabcb"},
      {"trim_only_marker", "{{- .S -}}", "abc"},
      {"trim_comment_left", "x  {{- /* c */}}  y", "x  y"},
      {"neg_num", "{{-3}} {{- 3}}", "-33"},
      {"minus_nospace", "{{.S -}}{{3 -}}x", "abc3x"},
      {"pattern_t", "Header:\n{{- if .T }}\n  row\n{{- end }}\nFooter\n", "Header:\n  row\nFooter\n"},
      {"pattern_f", "Header:\n{{- if .F }}\n  row\n{{- end }}\nFooter\n", "Header:\nFooter\n"},
      {"pattern_range", "Items:\n{{- range .L }}\n  - {{ . }}\n{{- end }}\nDone\n", "Items:\n  - a\n  - b\nDone\n"},
      {"pattern_range_empty", "Items:\n{{- range .LE }}\n  - {{ . }}\n{{- end }}\nDone\n", "Items:\nDone\n"},
      {"text_braces", "a } b }} c { d", "a } b }} c { d"},
      {"empty", "", ""},
  });
}

// and returns its first false argument or else its last one, and or returns its first true
// argument or else its last one: "and 1 0 2" gives 0 and "or 0 \"\"" gives "". A piped value
// becomes the last argument, so ".S | and .T" is "and .T .S". eq with several arguments is true
// when the first equals any of the rest. "len .U" counts UTF-8 bytes: "héllo" has 5 characters and
// 6 bytes.
TEST(TemplateExecute, PipelinesAndFunctions) {
  // "shortcircuit": and/or stop at the deciding argument, so len 3 and fail
  // never run.
  ExpectRenders({
      {"replace_pipe", "{{.V | replace \".\" \"\"}}", "129"},
      {"replace_call", "{{replace \".\" \"-\" \"a.b.c\"}}", "a-b-c"},
      {"replace_paren", "k8s-{{(replace \".\" \"\" .V)}}", "k8s-129"},
      {"pipe_multi", "{{.S | replace \"a\" \"A\" | replace \"b\" \"B\"}}", "ABc"},
      {"paren", "{{eq (len .L) 2}} {{(len .L)}}", "true 2"},
      {"paren_nested", "{{not (eq (len .L) (len .M))}}", "false"},
      {"eq",
       "{{eq .S \"abc\"}} {{eq .S \"x\" \"y\" \"abc\"}} {{eq .S \"x\" \"y\"}} {{eq .I 42}} {{eq .T true}} {{eq .Fl 1.5}}",
       "true true false true true true"},
      {"eq_nil", "{{eq .Missing nil}} {{eq .N nil}} {{eq .Missing .N}}", "true true true"},
      {"eq_nil_val", "{{eq .Missing \"a\"}} {{eq .S nil}}", "false false"},
      {"eq_uint", "{{eq .Huge 1}} {{eq 1 .Huge}}", "false false"},
      {"ne", "{{ne .S \"abc\"}} {{ne .I 1}}", "false true"},
      {"not", "{{not .T}} {{not .F}} {{not .Missing}} {{not .L}} {{not .E}}", "false true true false true"},
      {"and", "{{and 1 0 2}}|{{and 1 2}}|{{and .T .S}}|{{and .F .S}}|{{and .E .S}}", "0|2|abc|false|"},
      {"or", "{{or 0 \"\" \"x\"}}|{{or 0 \"\"}}|{{or .F .S}}|{{or .Missing .E}}", "x||abc|"},
      {"shortcircuit", "{{and false (len 3)}} {{or true (len 3)}} {{and .F fail}}", "false true false"},
      {"andpipe", "{{.S | and .T}}|{{.S | and .F}}|{{.S | or .F}}", "abc|false|abc"},
      {"len", "{{len .L}} {{len .M}} {{len .U}} {{len \"\"}} {{len .LE}}", "2 2 6 0 0"},
  });
}

TEST(TemplateParse, ErrorsReadLikeGo) {
  // "rparen" reads as in current Go (1.19 reported the paren as unexpected);
  // "template" is a construct this engine does not have.
  std::vector<Case> cases = {
      {"version", "Version: {{.QuintorVersion}}\n{{.A}}\n{{.B }\n", "template: version:3: unexpected \"}\" in operand"},
      {"brace", "Version: {{.A.B}}\n{{.Name}}\n{{.S}\nmore\n", "template: brace:3: bad character U+007D '}'"},
      {"func", "{{foo}}", "template: func:1: function \"foo\" not defined"},
      {"func_arg", "{{.S | foo}}", "template: func_arg:1: function \"foo\" not defined"},
      {"line3_func", "a\nb\n{{x}}", "template: line3_func:3: function \"x\" not defined"},
      {"unclosed", "{{.S", "template: unclosed:1: unclosed action"},
      {"unclosed_nl", "x\n{{.S\n\n", "template: unclosed_nl:4: unclosed action started at unclosed_nl:2"},
      {"unclosed_nested", "{{if .T}}\n{{.S\n",
       "template: unclosed_nested:3: unclosed action started at unclosed_nested:2"},
      {"end", "a\n{{end}}", "template: end:2: unexpected {{end}}"},
      {"else", "{{else}}", "template: else:1: unexpected {{else}}"},
      {"eof", "{{if .T}}x", "template: eof:1: unexpected EOF"},
      {"eof_range", "{{range .L}}\nx\n", "template: eof_range:3: unexpected EOF"},
      {"two_else", "{{range .L}}x{{else}}y{{else}}z{{end}}", "template: two_else:1: expected end; found {{else}}"},
      {"end_arg", "{{if .T}}{{end .S}}", "template: end_arg:1: unexpected \".S\" in end"},
      {"undef_var", "{{$x}}", "template: undef_var:1: undefined variable \"$x\""},
      {"var_scope", "{{if .T}}{{$x := 1}}{{end}}{{$x}}", "template: var_scope:1: undefined variable \"$x\""},
      {"comment", "{{/* c", "template: comment:1: unclosed comment"},
      {"comment2", "{{/* c */ .S}}", "template: comment2:1: comment ends before closing delimiter"},
      {"quote", "{{\"abc}}", "template: quote:1: unterminated quoted string"},
      {"raw", "{{`abc}}", "template: raw:1: unterminated raw quoted string"},
      {"escape", "{{\"\\q\"}}", "template: escape:1: invalid syntax"},
      {"missing_if", "{{if}}{{end}}", "template: missing_if:1: missing value for if"},
      {"empty", "{{}}", "template: empty:1: missing value for command"},
      {"stage", "{{.S | \"x\"}}", "template: stage:1: non executable command in pipeline stage 2"},
      {"pipe_start", "{{| .S}}", "template: pipe_start:1: unexpected \"|\" in command"},
      {"lparen", "{{(.S}}", "template: lparen:1: unclosed left paren"},
      {"rparen", "{{.S)}}", "template: rparen:1: unexpected right paren"},
      {"char", "{{.S ! .T}}", "template: char:1: unexpected \"!\" in operand"},
      {"unicode", "{{.S → }}", "template: unicode:1: unrecognized character in action: U+2192 '→'"},
      {"badchar", "{{.S#}}", "template: badchar:1: bad character U+0023 '#'"},
      {"badnum", "{{3x}}", "template: badnum:1: bad number syntax: \"3x\""},
      {"trim_nospace", "{{-.S}}", "template: trim_nospace:1: bad number syntax: \"-.S\""},
      {"octal", "{{08}}", "template: octal:1: integer overflow: \"08\""},
      {"dot_after", "{{\"s\".X}}", "template: dot_after:1: unexpected . after term \"\\\"s\\\"\""},
      {"trailing_dot", "{{.A.}}", "template: trailing_dot:1: unexpected <.> in operand"},
      {"range_decl", "{{range $i, 3 := .L}}{{end}}", "template: range_decl:1: range can only initialize variables"},
      {"too_many", "{{$a, $b := .L}}", "template: too_many:1: too many declarations in command"},
      {"else_if_range", "{{range .L}}{{else if .T}}{{end}}", "template: else_if_range:1: unexpected <if> in input"},
      {"long_item2", "{{if .T}}{{end \"abcdefghijklmnop\"}}",
       "template: long_item2:1: unexpected \"\\\"abcdefghi\"... in end"},
      {"char_multi", "{{'ab'}}", "template: char_multi:1: malformed character constant: 'ab'"},
      {"template", "{{template \"a\"}}", "template: template:1: {{template}} is not supported"},
  };
  // Each text must fail to parse, and the whole message must match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = text::Template::Parse(c.name, c.text, TestFuncs());
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

// Execution errors add line:col, where col is the byte offset within the line, counted from 0. For
// a field chain it points at the last field: ".X" sits at offset 4 in "{{.S.X}}" and at 7 in "bb
// {{.S.X}}". "var_else" parses, because $x declared in the if branch is still visible to the
// parser in else, and fails only when executed, at offset 30. "eq_uint" shows that the unsigned
// Huge compares as unequal to 1 in either order rather than failing.
TEST(TemplateExecute, ErrorsReadLikeGo) {
  // "eq_types" names the types as current Go does (1.19 did not).
  std::vector<Case> cases = {
      {"fail_cmd", "line1\n  {{replace \".\" \"\" fail}}",
       "template: fail_cmd:2:19: executing \"fail_cmd\" at <fail>: error calling fail: boom"},
      {"args", "{{replace \".\" .V}}",
       "template: args:1:2: executing \"args\" at <replace>: wrong number of args for replace: want 3 got 2"},
      {"args_pipe", "{{.V | replace \".\" \"\" \"x\"}}",
       "template: args_pipe:1:7: executing \"args_pipe\" at <replace>: wrong number of args for replace: want 3 got 4"},
      {"field_str", "{{.S.X}}",
       "template: field_str:1:4: executing \"field_str\" at <.S.X>: can't evaluate field X in type interface {}"},
      {"field_str_with", "{{with .S}}{{.X}}{{end}}",
       "template: field_str_with:1:13: executing \"field_str_with\" at <.X>: can't evaluate field X in type string"},
      {"field_list", "{{.L.X}}",
       "template: field_list:1:4: executing \"field_list\" at <.L.X>: can't evaluate field X in type interface {}"},
      {"field_root_list", "{{.X}}",
       "template: field_root_list:1:2: executing \"field_root_list\" at <.X>: can't evaluate field X in type []interface {}",
       "[\"a\"]"},
      {"nil_field", "{{.N.X}}",
       "template: nil_field:1:4: executing \"nil_field\" at <.N.X>: nil pointer evaluating interface {}.X"},
      {"col_ml", "a\nbb {{.S.X}}",
       "template: col_ml:2:7: executing \"col_ml\" at <.S.X>: can't evaluate field X in type interface {}"},
      {"chain_ctx", "{{(.A).B.X}}",
       "template: chain_ctx:1:3: executing \"chain_ctx\" at <.A>: can't evaluate field X in type interface {}"},
      {"range_str", "{{range .S}}{{end}}",
       "template: range_str:1:8: executing \"range_str\" at <.S>: range can't iterate over abc"},
      {"eq_types", "{{eq .S 1}}",
       "template: eq_types:1:2: executing \"eq_types\" at <eq .S 1>: error calling eq: incompatible types for comparison: string and int"},
      {"eq_missing_arg", "{{eq .S}}",
       "template: eq_missing_arg:1:2: executing \"eq_missing_arg\" at <eq .S>: error calling eq: missing argument for comparison"},
      {"ne_args", "{{ne .S}}",
       "template: ne_args:1:2: executing \"ne_args\" at <ne>: wrong number of args for ne: want 2 got 1"},
      {"len_int", "{{len .I}}",
       "template: len_int:1:2: executing \"len_int\" at <len .I>: error calling len: len of type int"},
      {"len_nil", "{{len .N}}",
       "template: len_nil:1:2: executing \"len_nil\" at <len .N>: error calling len: len of nil pointer"},
      {"nonfunc", "{{.S 1}}",
       "template: nonfunc:1:2: executing \"nonfunc\" at <.S>: S is not a method but has arguments"},
      {"nonfunc_pipe", "{{1 | .S}}",
       "template: nonfunc_pipe:1:6: executing \"nonfunc_pipe\" at <.S>: S is not a method but has arguments"},
      {"nil_cmd", "{{nil}}", "template: nil_cmd:1:2: executing \"nil_cmd\" at <nil>: nil is not a command"},
      {"var_else", "{{if .F}}{{$x := 1}}{{else}}{{$x}}{{end}}",
       "template: var_else:1:30: executing \"var_else\" at <$x>: undefined variable: $x"},
      {"nested_fn_err", "{{if eq (replace \".\" \"\" fail) \"x\"}}{{end}}",
       "template: nested_fn_err:1:24: executing \"nested_fn_err\" at <fail>: error calling fail: boom"},
      {"and_fail", "{{and .T fail}}",
       "template: and_fail:1:9: executing \"and_fail\" at <fail>: error calling fail: boom"},
      {"uint_lit", "{{18446744073709551615}}",
       "template: uint_lit:1:2: executing \"uint_lit\" at <18446744073709551615>: 18446744073709551615 overflows int"},
  };
  // Each template must parse, and only its execution must fail, with the exact message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = text::Template::Parse(c.name, c.text, TestFuncs());
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    auto out = t->Execute(DataOf(c));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Message(), c.want);
  }
}

// The message is wrapped in Go's "template: ... executing" form, yet base::Is still finds ErrBoom
// as the cause, so callers can test for their function's own error.
TEST(TemplateExecute, FunctionFailureKeepsItsCause) {
  auto t = text::Template::Parse("module", "x = \"{{ fail }}\"", TestFuncs());
  ASSERT_TRUE(t.has_value());
  auto out = t->Execute(Json::object());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Message(), "template: module:1:8: executing \"module\" at <fail>: error calling fail: boom");
  EXPECT_TRUE(base::Is(out.error(), ErrBoom));
}

// Arity -1 lets "show" be called with nine arguments and with none; a caller's "len" replaces the
// built-in, so "len .S" gives "mine" instead of 3.
TEST(TemplateExecute, CallerFunctionsGetJsonArguments) {
  // Missing values and nil arrive as null; a caller's function may take any
  // number of arguments, and one named like a built-in replaces it.
  text::FuncMap funcs;
  // Json(args) turns the argument list into a JSON array and dump() prints it compactly, so no
  // arguments give "[]".
  funcs["show"] = {-1, [](const std::vector<Json>& args) -> base::Result<Json> { return Json(args).dump(); }};
  funcs["len"] = {1, [](const std::vector<Json>&) -> base::Result<Json> { return Json("mine"); }};
  auto t = text::Template::Parse("f", "{{show .Missing .N nil .S 1 1.5 true .L .A.C}} {{show}} {{len .S}}", funcs);
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  auto out = t->Execute(Json::parse(kData));
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(*out, R"([null,null,null,"abc",1,1.5,true,["a","b"],{"D":4}] [] mine)");
}

// Text runs and action values reach the writer as separate chunks. The failing {{.S.X}} writes
// nothing, and the text after it, " never", is never written.
TEST(TemplateExecute, WriterGetsTheOutputUpToAFailure) {
  auto t = text::Template::Parse("partial", "ok {{.S}} {{.S.X}} never", TestFuncs());
  ASSERT_TRUE(t.has_value());
  std::vector<std::string> chunks;
  base::Error err = t->Execute(Json::parse(kData), [&](std::string_view s) {
    chunks.emplace_back(s);
    return base::Error{};
  });
  // A default-constructed base::Error{} means success, as the writer above returns; a set error
  // tests true.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "template: partial:1:14: executing \"partial\" at <.S.X>: can't evaluate field X in type interface {}");
  EXPECT_EQ(chunks, (std::vector<std::string>{"ok ", "abc", " "}));
}

// The first write is "a" and the second is "abc"; returning `full` there stops execution before
// "b" and {{fail}}. Execute returns that error itself, not wrapped in the "template:" form, and no
// third write happens.
TEST(TemplateExecute, WriteErrorStopsAndIsReturnedUnchanged) {
  auto t = text::Template::Parse("w", "a{{.S}}b{{fail}}", TestFuncs());
  ASSERT_TRUE(t.has_value());
  const base::Error full = base::Error::New("disk full");
  int writes = 0;
  base::Error err =
      t->Execute(Json::parse(kData), [&](std::string_view) { return ++writes == 2 ? full : base::Error{}; });
  EXPECT_TRUE(err.SameAs(full));
  EXPECT_EQ(writes, 2);
}

// The FuncMap is checked by Parse even for an empty template, and these errors have no "template:"
// prefix.
TEST(TemplateParse, RejectsBadFunctionMaps) {
  text::FuncMap badName;
  badName["my-func"] = {0, [](const std::vector<Json>&) -> base::Result<Json> { return Json(); }};
  auto t = text::Template::Parse("x", "", badName);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Message(), "function name \"my-func\" is not a valid identifier");

  text::FuncMap noCall;
  // A default Function has an empty std::function, which Parse rejects.
  noCall["f"] = {};
  t = text::Template::Parse("x", "", noCall);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Message(), "value for f not a function");
}

// The report is parsed with no caller functions, so only built-ins like len are available. A "{{-"
// at the start of a line removes the newline before it, so each row brings its own leading
// newline. The empty CSI list takes the range's else branch. AffinityValues are joined with no
// separator, giving "ng-ang-b".
TEST(TemplateExecute, ReportGolden) {
  const char* const text = R"golden(
Tarvo IAM Roles in EKS Access Entries
-------------------------------------
{{- range .IAM }}
  {{ .RoleIcon }} {{ if .RoleWarning }}{{ .RoleWarning }}{{ else }}{{ .RoleARN }}{{ end }}
{{- end }}
CNI ({{ len .CNI }})
---
{{- range .CNI }}
{{- if .Warning }}
  {{ .Icon }} {{ .Warning }}
{{- else }}
  {{ .Icon }} Name: {{ .Name }}
     Namespace: {{ .Namespace }}
     Image: {{ .ContainerImage }}
{{- if .ReadyPods }}
     Ready Pods: {{ .ReadyPods }}
{{- end }}
     Node Affinity:
     - Key: {{ .AffinityKey }}
       Values: {{ range .AffinityValues }}{{ . }}{{ end }}
{{- end }}
{{- else }}
  {{ $.WarningIcon }} No recognized CNI found
{{- end }}
CSI
---
{{- range .CSI }}
  {{ .Icon }} Name: {{ .Name }}
{{- else }}
  {{ $.WarningIcon }} No recognized CSI found
{{- end }}
NuvoKarpenter
-------------
{{- with .NuvoKarpenter }}
{{- if .SkipMessage }}
  {{ .Icon }} {{ .SkipMessage }}
{{- else if .Warning }}
  {{ .Icon }} {{ .Warning }}
{{- else }}
  {{ .Icon }} Version: {{ .Version }}
     Namespace: {{ .Namespace }}
     Ready Pods: {{ .ReadyPods }}
{{- end }}
{{- end }}
)golden";
  // Empty strings such as Warning and RoleWarning are false, so the if/else pick the other branch;
  // SkipMessage is set, so the with block takes its first branch.
  const char* const data =
      R"golden({"IAM": [{"RoleARN": "arn:aws:iam::111122223333:role/tarvo-controller", "RoleWarning": "", "RoleIcon": "\ud83d\uddf8 "}, {"RoleARN": "", "RoleWarning": "No tarvo IAM roles found in the EKS access entries (API access mode)", "RoleIcon": "\u26a0\ufe0f"}], "CNI": [{"Name": "orv-aws-node", "Namespace": "kube-system", "ContainerImage": "registry/orv-cni:v1.18", "ReadyPods": "3/3", "Warning": "", "Icon": "\ud83d\uddf8 ", "AffinityKey": "eks.amazonaws.com/nodegroup", "AffinityValues": ["ng-a", "ng-b"]}, {"Name": "aws-node", "Namespace": "kube-system", "ContainerImage": "", "ReadyPods": "1/3", "Warning": "WARNING: CNI daemon set not ready.", "Icon": "\u26a0\ufe0f", "AffinityKey": "", "AffinityValues": []}], "CSI": [], "WarningIcon": "\u26a0\ufe0f", "NuvoKarpenter": {"Version": "", "Namespace": "", "ReadyPods": "", "Icon": "\u23e9", "Warning": "", "SkipMessage": "Skipping NuvoKarpenter as Orvane's Karpenter (nuvokarpenter) as --skip-orv-karpenter is enabled"}})golden";
  // The raw string starts with a newline, and the output keeps it because the template's first
  // line has no trim marker.
  const char* const want = R"golden(
Tarvo IAM Roles in EKS Access Entries
-------------------------------------
  🗸  arn:aws:iam::111122223333:role/tarvo-controller
  ⚠️ No tarvo IAM roles found in the EKS access entries (API access mode)
CNI (2)
---
  🗸  Name: orv-aws-node
     Namespace: kube-system
     Image: registry/orv-cni:v1.18
     Ready Pods: 3/3
     Node Affinity:
     - Key: eks.amazonaws.com/nodegroup
       Values: ng-ang-b
  ⚠️ WARNING: CNI daemon set not ready.
CSI
---
  ⚠️ No recognized CSI found
NuvoKarpenter
-------------
  ⏩ Skipping NuvoKarpenter as Orvane's Karpenter (nuvokarpenter) as --skip-orv-karpenter is enabled
)golden";
  // Parse uses the default empty FuncMap here.
  auto t = text::Template::Parse("eksconfig", text);
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  auto out = t->Execute(Json::parse(data));
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(*out, want);
}

// One parsed template is executed twice with different data, so a Template must render repeatedly
// without carrying any state between runs.
TEST(TemplateExecute, ModuleFileGolden) {
  // "{{ if $i }}, {{ end }}" writes a comma only before the second and later IDs, because index 0
  // is false. replace turns "1.29" into "129", and an empty NFSDNSName drops its line together
  // with the newline in front of it.
  const char* const text = R"golden(module "zemra" {
  source = "{{ .Source }}"
  is_standalone_flow = {{ .IsStandaloneFlowValue }}
  eks_cluster_name = "{{ .EKSClusterName }}"
  shared_security_group_ids = [{{ range $i, $id := .SharedSecurityGroupIDs }}{{ if $i }}, {{ end }}"{{ $id }}"{{ end }}]
  region_ami_map = {
    "{{ .Region }}" = "{{ .AMIID }}"
  }
  environment_image_name = "{{ .Environment }}-{{ .EKSClusterVersion | replace "." "" }}"
{{- if .NFSDNSName }}
  nfs_dns_name = "{{ .NFSDNSName }}"
{{- end }}
}

output "zemra_console_admin_password" {
  value       = module.zemra.zemra_console_admin_password
  sensitive   = true
}
)golden";
  // Each entry pairs a data record with the exact module text it must render.
  struct {
    const char* data;
    const char* want;
  } cases[] = {
      {R"golden({"Source": "/src/zemra-dev.tar.gz", "IsStandaloneFlowValue": false, "EKSClusterName": "demo", "SharedSecurityGroupIDs": ["sg-1", "sg-2", "sg-3"], "Region": "eu-west-1", "AMIID": "ami-123", "Environment": "k8s", "EKSClusterVersion": "1.29", "NFSDNSName": ""})golden",
       R"golden(module "zemra" {
  source = "/src/zemra-dev.tar.gz"
  is_standalone_flow = false
  eks_cluster_name = "demo"
  shared_security_group_ids = ["sg-1", "sg-2", "sg-3"]
  region_ami_map = {
    "eu-west-1" = "ami-123"
  }
  environment_image_name = "k8s-129"
}

output "zemra_console_admin_password" {
  value       = module.zemra.zemra_console_admin_password
  sensitive   = true
}
)golden"},
      // No security groups, and the optional line present.
      {R"golden({"Source": "/src/zemra-dev.tar.gz", "IsStandaloneFlowValue": true, "EKSClusterName": "demo", "SharedSecurityGroupIDs": [], "Region": "eu-west-1", "AMIID": "ami-123", "Environment": "k8s", "EKSClusterVersion": "1.29", "NFSDNSName": "fs-1.efs.eu-west-1.amazonaws.com"})golden",
       R"golden(module "zemra" {
  source = "/src/zemra-dev.tar.gz"
  is_standalone_flow = true
  eks_cluster_name = "demo"
  shared_security_group_ids = []
  region_ami_map = {
    "eu-west-1" = "ami-123"
  }
  environment_image_name = "k8s-129"
  nfs_dns_name = "fs-1.efs.eu-west-1.amazonaws.com"
}

output "zemra_console_admin_password" {
  value       = module.zemra.zemra_console_admin_password
  sensitive   = true
}
)golden"},
  };
  // Parsed once with TestFuncs, because the template calls replace; without it Parse fails with
  // "function \"replace\" not defined".
  auto t = text::Template::Parse("zemra-module", text, TestFuncs());
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  for (const auto& c : cases) {
    auto out = t->Execute(Json::parse(c.data));
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, c.want);
  }
}

}  // namespace
