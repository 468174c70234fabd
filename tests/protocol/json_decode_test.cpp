// Tests for decoding request documents: syntax, field types, key matching and repeated keys.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/json.h"
#include "text/utf8.h"

using namespace std::string_literals;

namespace rooted {
namespace {

// Feeds literal documents to decodeRequest and decodeRequestPrefix and compares the resulting
// request, or just the returned error, with what is expected. Rows of the valid table are decoded
// once under each extent: firstValue stops at the end of the first value, while wholeInput also
// refuses anything but white space after it. An error converts to true, so ASSERT_FALSE means that
// the document was accepted. Larger inputs come from nested and repeated, which build documents
// around the depth and element limits. Table rows start from a fresh request, so leftover values
// can come only from repeated keys inside one document.
bool sameSpec(const rootSpec& a, const rootSpec& b) { return a.Path == b.Path && a.Dev == b.Dev && a.Ino == b.Ino; }

// Compares the kept fields one by one so that a failure names the field that differs. ExtraRoots
// and ExtraArgs are not compared here, so a caller that cares about the counts must check them
// itself.
void expectSameRequest(const request& got, const request& want) {
    EXPECT_EQ(got.ID, want.ID);
    EXPECT_EQ(got.Operation, want.Operation);
    // The sizes must match before the loop indexes got.Roots by want's length. On a mismatch
    // ASSERT_EQ returns from this helper only, and the calling test carries on with its next
    // statement.
    ASSERT_EQ(got.Roots.size(), want.Roots.size());
    for (std::size_t i = 0; i < want.Roots.size(); ++i) {
        EXPECT_TRUE(sameSpec(got.Roots[i], want.Roots[i]))
            << "root " << i << ": {" << got.Roots[i].Path << "," << got.Roots[i].Dev << "," << got.Roots[i].Ino << "}";
    }
    EXPECT_EQ(got.Root, want.Root);
    EXPECT_EQ(got.Path, want.Path);
    EXPECT_EQ(got.MaxCharacters, want.MaxCharacters);
    EXPECT_EQ(got.Contents, want.Contents);
    EXPECT_EQ(got.Overwrite, want.Overwrite);
    EXPECT_EQ(got.Program, want.Program);
    EXPECT_EQ(got.Args, want.Args);
    EXPECT_EQ(got.ProjectPath, want.ProjectPath);
    EXPECT_EQ(got.ProjectIdentity, want.ProjectIdentity);
}

// Fill runs on a default request and sets just the fields the document should change. A field it
// leaves alone is therefore expected to keep its default, which is how rows with unknown or
// near-miss keys show that nothing was stored.
struct validCase {
    const char* Name;
    std::string Document;
    std::function<void(request&)> Fill;
};

// U+FFFD in UTF-8, three bytes long. Expected values repeat it once per undecodable byte: the
// cut-off sequence E2 82 gives two of them, not one.
const std::string fffd = "\xEF\xBF\xBD";

// Both extents must accept these documents, so nothing but white space may follow the value. Rows
// with args must also stay within the array limit, because the service check expects ExtraArgs to
// equal the full number of elements.
std::vector<validCase> validCases() {
    return {
        {"top-level null is an empty request", "null", [](request&) {}},
        {"empty object", " \t\r\n{ }\r\n", [](request&) {}},
        {"every field",
         R"({"id":7,"operation":"read","roots":[{"path":"C:\\a","dev":"1","ino":"2"}],"root":1,)"
         R"("path":"docs/n.txt","maxCharacters":100,"contents":"hi","overwrite":true,"program":"tool",)"
         R"("args":["-v",""],"projectPath":"p","projectIdentity":"abc"})",
         [](request& r) {
             // The raw string holds two backslashes, which JSON decodes to one, and the C++ escape
             // here also stands for one. The empty second argument must survive as an element of
             // its own rather than be dropped.
             r.ID = 7; r.Operation = "read"; r.Roots = {{"C:\\a", "1", "2"}}; r.Root = 1; r.Path = "docs/n.txt";
             r.MaxCharacters = 100; r.Contents = "hi"; r.Overwrite = true; r.Program = "tool"; r.Args = {"-v", ""};
             r.ProjectPath = "p"; r.ProjectIdentity = "abc";
         }},
        {"white space between every token",
         "{ \"id\" :\t3 ,\n\"roots\" : [ { \"path\" : \"a\" } , null ] , \"args\" : [ ] }",
         [](request& r) { r.ID = 3; r.Roots = {{"a", "", ""}, {}}; }},
        {"keys in other letter case",
         R"({"ID":1,"OPERATION":"list","Path":"x","MAXCHARACTERS":5,"Roots":[{"PATH":"r","Dev":"4","INO":"5"}]})",
         [](request& r) {
             // Letter case is ignored for the members of a root as well as for the top-level keys,
             // so both levels are mixed here.
             r.ID = 1; r.Operation = "list"; r.Roots = {{"r", "4", "5"}}; r.Path = "x"; r.MaxCharacters = 5;
         }},
        {"key matched after folding U+017F long s", "{\"arg\xC5\xBF\":[\"a\"]}", [](request& r) { r.Args = {"a"}; }},
        {"escaped key", R"({"\u0069d":9})", [](request& r) { r.ID = 9; }},
        {"keys a byte off or longer than a field's name none",
         R"({"ix":1,"xd":1,"id_":1,"rootz":[5],"rxots":[5],"pxth":"a","patx":"a","paths":"a","pxogram":"a",)"
         R"("operatioX":"a","oxeration":"a","maxCharacterz":5,"mxxCharacters":5,"projectIdentitx":"a",)"
         R"("pxojectIdentity":"a","overwrita":true})",
         [](request&) {}},
        {"underscore and dash are significant", R"({"max_characters":5,"project-path":"x","maxCharacters":2})",
         [](request& r) { r.MaxCharacters = 2; }},
        {"unknown keys of every kind are skipped",
         R"({"x":{"a":[1,-2.5e-3,0E+1,true,false,null,"s\"\\",{},[[]]],"b":{"c":{}}},"id":3,"y":"z"})",
         [](request& r) {
             // The id comes after the skipped value, so it is read correctly only if skipping ends
             // exactly at the brace that closes x. The nested keys a, b and c must leave no trace
             // in the request.
             r.ID = 3;
         }},
        {"last value wins", R"({"id":1,"id":2,"path":"a","path":"b","overwrite":true,"overwrite":false})",
         [](request& r) { r.ID = 2; r.Path = "b"; }},
        {"later null keeps string, integer and boolean",
         R"({"id":5,"id":null,"path":"a","path":null,"overwrite":true,"overwrite":null,"root":null})",
         [](request& r) { r.ID = 5; r.Path = "a"; r.Overwrite = true; }},
        {"later null empties an array", R"({"args":["x"],"args":null,"roots":[{"path":"a"}],"roots":null})",
         [](request&) {}},
        {"later empty array empties an array", R"({"args":["x"],"args":[]})", [](request&) {}},
        {"later roots fill the earlier elements",
         R"({"roots":[{"path":"a","dev":"1","ino":"2"},{"path":"b"}],"roots":[{"dev":"9"}]})",
         [](request& r) { r.Roots = {{"a", "9", "2"}}; }},
        {"longer later roots add empty elements",
         R"({"roots":[{"path":"a","ino":"2"}],"roots":[{"path":"b"},{"dev":"3"}]})",
         [](request& r) { r.Roots = {{"b", "", "2"}, {"", "3", ""}}; }},
        {"elements a shorter array dropped start empty again",
         R"({"roots":[{"path":"a"},{"path":"b"},{"path":"c"}],"roots":[{"dev":"x"}],"roots":[{},{},{"ino":"z"}]})",
         [](request& r) { r.Roots = {{"a", "x", ""}, {}, {"", "", "z"}}; }},
        {"repeated member inside one root", R"({"roots":[{"path":"a","path":"b","dev":"1","dev":null}]})",
         [](request& r) { r.Roots = {{"b", "1", ""}}; }},
        {"null elements keep what was there", R"({"args":["a","b"],"args":[null,"c",null],"roots":[null]})",
         [](request& r) { r.Roots = {{}}; r.Args = {"a", "c", ""}; }},
        {"integer bounds and negative zero",
         R"({"id":9223372036854775807,"root":-9223372036854775808,"maxCharacters":-0})",
         [](request& r) { r.ID = INT64_MAX; r.Root = INT64_MIN; r.MaxCharacters = 0; }},
        {"simple escapes", R"({"path":"\"\\\/\b\f\n\r\t"})", [](request& r) { r.Path = "\"\\/\b\f\n\r\t"; }},
        {"unicode escapes", R"({"path":"\u00e9\u00E9\u0000\u20ac\ud83d\ude00"})",
         [](request& r) { r.Path = "\xC3\xA9\xC3\xA9\0\xE2\x82\xAC\xF0\x9F\x98\x80"s; }},
        {"raw UTF-8 and DEL pass through", "{\"path\":\"\xC3\xA9\x7F\xF0\x9F\x98\x80/\"}",
         [](request& r) { r.Path = "\xC3\xA9\x7F\xF0\x9F\x98\x80/"; }},
        {"invalid UTF-8 bytes become U+FFFD each", "{\"path\":\"a\xFF" "b\xE2\x82" "c\xED\xA0\x80\xC0\xAF\"}",
         [](request& r) { r.Path = "a" + fffd + "b" + fffd + fffd + "c" + fffd + fffd + fffd + fffd + fffd; }},
        {"unpaired surrogate escapes become U+FFFD",
         R"({"path":"\ud800x\udc00\ud800\u0041\ud800\ud800\udc00\udbff"})",
         [](request& r) {
             r.Path = "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD" "A\xEF\xBF\xBD\xF0\x90\x80\x80\xEF\xBF\xBD";
         }},
        {"trailing white space", "{\"id\":1}\r\n\t ", [](request& r) { r.ID = 1; }},
    };
}

// Each document is decoded twice from the same text, and the one expected request is adapted
// between the two comparisons instead of being written out twice.
TEST(JsonDecode, ValidDocuments) {
    for (const validCase& c : validCases()) {
        SCOPED_TRACE(c.Name);
        request want;
        c.Fill(want);
        request launch;
        const error err = decodeRequest(c.Document, documentExtent::firstValue, launch);
        // A failure here ends the whole test, not just this row, so later rows go unreported until
        // it is resolved.
        ASSERT_FALSE(err) << err.Message;
        expectSameRequest(launch, want);
        // Service mode never reads `program` and `args`: they are checked and counted, not kept.
        request service;
        ASSERT_FALSE(decodeRequest(c.Document, documentExtent::wholeInput, service));
        // Must be compared before want.Args is cleared below. For the row with every field, args
        // holds two elements, so service mode reports ExtraArgs 2 and an empty Args.
        EXPECT_EQ(service.ExtraArgs, want.Args.size());
        // Clearing the two fields turns the launch expectation into the service one. The remaining
        // fields must come out the same under both extents.
        want.Program.clear();
        want.Args.clear();
        expectSameRequest(service, want);
    }
}

// Only the presence of an error is checked. Neither its message nor what the request holds after a
// failed decode is pinned down here.
TEST(JsonDecode, InvalidDocuments) {
    // Documents with a raw NUL need the s suffix, since building a std::string from a plain char
    // pointer would stop at the NUL and test a shorter text. Several rows are invalid only because
    // of what follows a complete value, such as {}x, so they depend on wholeInput.
    const std::vector<std::string> documents = {
        "", "   ", "\r\n", "\xEF\xBB\xBF{}", "\xEF\xBB\xBFnull",
        "[]", "\"x\"", "1", "true", "false", "nul", "Null", "{}x", "{}{}", "null null", "{} ,",
        "{", "{\"id\":1", "{\"id\":1,}", "{,}", "{\"id\" 1}", "{\"id\":}", "{'id':1}", "{id:1}",
        "{\"id\":1 \"path\":\"a\"}",
        "{\"x\":[1,]}", "{\"x\":[,1]}", "{\"x\":[1 2]}", "{\"x\":[}", "{\"x\":{\"a\"}}", "{\"x\":{\"a\":1,}}",
        "{\"x\":tru}", "{\"x\":nulll}", "{\"x\":True}", "{\"x\":NaN}", "{\"x\":Infinity}",
        "{\"x\":01}", "{\"x\":-01}", "{\"x\":1.}", "{\"x\":.5}", "{\"x\":1e}", "{\"x\":1e+}", "{\"x\":+1}", "{\"x\":-}",
        "{\"x\":0x10}", "{\"id\":1:2}", "{\"id\":1/}",
        "{\"x\":\"\x01\"}"s, "{\"x\":\"\0\"}"s, "{\"x\":\"a\nb\"}", "{\"x\":\"\\x\"}", "{\"x\":\"\\u12\"}",
        "{\"x\":\"\\u12G4\"}", "{\"x\":\"abc}", "{\"x\":\"abc\\\"}", "{\"a\tb\":1}",
        // integers
        "{\"id\":1.0}", "{\"id\":7.0}", "{\"id\":1e2}", "{\"id\":-0.0}", "{\"id\":\"7\"}",
        "{\"id\":9223372036854775808}", "{\"id\":-9223372036854775809}", "{\"id\":18446744073709551616}",
        "{\"root\":99999999999999999999}",
        // wrong types, with the rest of the document valid
        "{\"id\":\"x\",\"path\":\"p\"}", "{\"id\":true}", "{\"path\":1}", "{\"path\":[]}", "{\"path\":false}",
        "{\"operation\":{}}", "{\"overwrite\":0}", "{\"overwrite\":\"true\"}", "{\"args\":{}}",
        "{\"args\":\"a\"}", "{\"args\":[1]}", "{\"args\":[[\"a\"]]}", "{\"roots\":[1]}", "{\"roots\":{}}",
        "{\"roots\":[\"C:\\\\\"]}", "{\"roots\":[{\"path\":5}]}", "{\"roots\":[{\"dev\":1}]}",
        "{\"ID\":\"x\"}", "{\"id\":1,\"id\":\"2\"}",
    };
    // The document itself is the trace text, so a failure shows which input was wrongly accepted.
    for (const std::string& doc : documents) {
        SCOPED_TRACE(doc);
        request got;
        EXPECT_TRUE(decodeRequest(doc, documentExtent::wholeInput, got));
    }
}

// The bytes after the first value are not examined, not even for valid UTF-8 or a token boundary:
// nullx is accepted as null. An unfinished first value is still an error, because there is no
// complete value to return.
TEST(JsonDecode, FirstValueIgnoresWhatFollows) {
    struct firstCase {
        std::string Document;
        bool Ok;
        // Compared only when Ok is true; the zero in the failing rows is a filler.
        std::int64_t ID;
    };
    const firstCase cases[] = {
        {"{\"id\":4} anything at all [", true, 4},
        {"  {\"id\":4}{\"id\":5}", true, 4},
        {"null{", true, 0},
        {"nullx", true, 0},
        {"{\"id\":4}\xFF", true, 4},
        {"", false, 0},
        {" \n\t ", false, 0},
        {"{\"id\":4", false, 0},
        {"{\"id\":4,\"path\":\"abc", false, 0},
        {"nul", false, 0},
        {"[1]", false, 0},
        {"\xEF\xBB\xBF{}", false, 0},
    };
    for (const firstCase& c : cases) {
        SCOPED_TRACE(c.Document);
        request got;
        const error err = decodeRequest(c.Document, documentExtent::firstValue, got);
        // The negation turns the error into a plain bool, true on success, so it can be compared
        // with Ok.
        EXPECT_EQ(!err, c.Ok);
        if (c.Ok) {
            EXPECT_EQ(got.ID, c.ID);
        }
    }
}

// Puts a run of opening brackets and an equal run of closing ones between prefix and suffix:
// arrays = 2 with the prefix {"x": and the suffix } gives {"x":[[]]}. The depth is arrays plus
// whatever the prefix opens. The count must not be negative, as the cast would make it huge.
std::string nested(const std::string& prefix, int arrays, const std::string& suffix) {
    return prefix + std::string(std::size_t(arrays), '[') + std::string(std::size_t(arrays), ']') + suffix;
}

// Arrays and objects share one depth count, in skipped values as well as in known ones. Each pair
// of checks has the deepest accepted document and the same shape one level deeper.
TEST(JsonDecode, NestingLimitIsTenThousandLevels) {
    request got;
    // The request object is the first level.
    EXPECT_FALSE(decodeRequest(nested("{\"x\":", 9999, "}"), documentExtent::wholeInput, got));
    // One object plus 10000 arrays makes 10001 levels, one too many. The document is otherwise
    // well formed, so depth is the only reason to refuse it.
    EXPECT_TRUE(decodeRequest(nested("{\"x\":", 10000, "}"), documentExtent::wholeInput, got));
    // Inside a root the request object, the array and the root object are three levels.
    EXPECT_FALSE(decodeRequest(nested("{\"roots\":[{\"x\":", 9997, "}]}"), documentExtent::wholeInput, got));
    // Three levels are already open when x starts, so 9998 arrays reach 10001. A count that
    // started again inside a root would accept this.
    EXPECT_TRUE(decodeRequest(nested("{\"roots\":[{\"x\":", 9998, "}]}"), documentExtent::wholeInput, got));

    // The opening brace is level one and the loop, starting at 1, adds 9999 more, which makes
    // 10000 open objects for the 10000 closing braces.
    std::string objects = "{";
    for (int i = 1; i < 10000; ++i) objects += "\"a\":{";
    objects += std::string(10000, '}');
    EXPECT_FALSE(decodeRequest(objects, documentExtent::wholeInput, got));
    // Inserting just after the first brace wraps the existing content in one more object, and the
    // brace appended next closes it. The text stays balanced, now at 10001 levels.
    objects.insert(1, "\"a\":{");
    objects += "}";
    EXPECT_TRUE(decodeRequest(objects, documentExtent::wholeInput, got));
}

// Returning an error is only half of the check: a decoder that used stack for each level without a
// bound would crash the test process before the expectation is reached.
TEST(JsonDecode, DeepOrUnterminatedNestingDoesNotExhaustTheStack) {
    request got;
    // Two million brackets that are never closed. The document is wrong both for its depth and for
    // its missing end.
    EXPECT_TRUE(decodeRequest("{\"x\":" + std::string(2000000, '['), documentExtent::wholeInput, got));
    // Balanced this time, so depth alone makes it invalid, and decoded as a first value to cover
    // the other extent.
    EXPECT_TRUE(decodeRequest(nested("{\"x\":", 1000000, "}"), documentExtent::firstValue, got));
}

TEST(JsonDecode, LongStringsAcrossWordBoundaries) {
    // Every position of a special byte relative to the eight-byte scan, in decoded and skipped
    // strings.
    for (std::size_t lead = 0; lead < 20; ++lead) {
        // Twenty lengths cover each offset within an eight-byte word at least twice, including an
        // empty run before the special byte.
        const std::string pad(lead, 'a');
        // The unknown x holds an escaped quote, so a skip that stopped at that quote would derail
        // the rest. In path an escape, a two-byte character and an undecodable byte follow each
        // other directly. The plain values of contents and operation test that the closing quote
        // is found at each offset.
        const std::string doc = "{\"x\":\"" + pad + "\\\"" + pad + "\",\"path\":\"" + pad + "\\n\xC3\xA9\xFF" + pad +
                                "\",\"contents\":\"" + pad + "\",\"operation\":\"" + pad + "\"}";
        SCOPED_TRACE(lead);
        request got;
        ASSERT_FALSE(decodeRequest(doc, documentExtent::wholeInput, got));
        // The escape shrinks from two bytes to one, the valid character is copied as it is, and
        // the single bad byte grows to three.
        EXPECT_EQ(got.Path, pad + "\n\xC3\xA9\xEF\xBF\xBD" + pad);
        EXPECT_EQ(got.Contents, pad);
        EXPECT_EQ(got.Operation, pad);
        // A raw control byte must be found at each offset too; 1F is the highest value that JSON
        // forbids unescaped in a string.
        const std::string bad = "{\"path\":\"" + pad + "\x1F" + pad + "\"}";
        EXPECT_TRUE(decodeRequest(bad, documentExtent::wholeInput, got));
        // The input ends inside the string, so the scan must stop at the end of the data rather
        // than run on looking for a quote.
        const std::string cut = "{\"path\":\"" + pad;
        EXPECT_TRUE(decodeRequest(cut, documentExtent::firstValue, got));
    }
}

TEST(JsonDecode, StringsThatOutgrowTheirRoom) {
    // Undecodable bytes widen to three, so these outgrow both a reserved string (contents) and one
    // that starts small (program), again and again as the repeats grow.
    const std::string unit = "ab\xFF\\u00e9\xF0\x9F\x98\x80\\n\xFE\xFE\xFEpadding to cross a block";
    const std::string decoded = "ab\xEF\xBF\xBD\xC3\xA9\xF0\x9F\x98\x80\n\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDpadding to cross a block";
    // The counts run from a single unit to sizes that must grow several times. The limits of both
    // fields have to leave room for the longest, because the results are compared whole.
    for (std::size_t repeats : {1, 3, 17, 100, 2000}) {
        SCOPED_TRACE(repeats);
        std::string raw, expected;
        for (std::size_t i = 0; i < repeats; ++i) {
            raw += unit;
            expected += decoded;
        }
        request got;
        ASSERT_FALSE(decodeRequest("{\"program\":\"" + raw + "\",\"contents\":\"" + raw + "\"}",
                                   documentExtent::firstValue, got));
        EXPECT_EQ(got.Program, expected);
        EXPECT_EQ(got.Contents, expected);
        // The same content without a closing quote must still fail, after the string has already
        // grown to its full size.
        EXPECT_TRUE(decodeRequest("{\"contents\":\"" + raw, documentExtent::firstValue, got));
    }
}

// Joins count copies with commas and puts none before the first, so repeated("5", 3) gives 5,5,5
// and a count of zero gives an empty string. The caller adds the brackets.
std::string repeated(const std::string& item, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + item;
    return out;
}

// Elements past an array's limit are counted, not kept; what is kept follows the rules for
// repeated keys as if nothing had been left out.
TEST(JsonDecode, ArraysKeepTheirLimitAndCountTheRest) {
    struct arrayCase {
        const char* Name;
        std::string Document;
        // For each array, the kept size and the number of elements beyond it; together they equal
        // the length of the last array given for that key.
        std::size_t Roots, ExtraRoots, Args, ExtraArgs;
        std::string FirstRootPath, FirstRootDev;
    };
    const std::string root = R"({"path":"p"})";
    // The far-past row has 100000 objects and one null, 100001 roots, of which 128 are kept and
    // 99873 counted; its 100000 args leave 99900. Counting starts again with each array: 200 roots
    // followed by a single one end with an extra count of 0, and 300 after one end with 172.
    const arrayCase cases[] = {
        {"at the limits", "{\"roots\":[" + repeated(root, 128) + "],\"args\":[" + repeated("\"a\"", 100) + "]}",
         128, 0, 100, 0, "p", ""},
        {"one past the limits", "{\"roots\":[" + repeated(root, 129) + "],\"args\":[" + repeated("\"a\"", 101) + "]}",
         128, 1, 100, 1, "p", ""},
        {"far past, nulls included", "{\"roots\":[" + repeated("{}", 100000) + ",null],\"args\":[" +
         repeated("null", 100000) + "]}", 128, 99873, 100, 99900, "", ""},
        {"a shorter later array fills what the longer one kept",
         "{\"roots\":[" + repeated(root, 200) + "],\"roots\":[{\"dev\":\"9\"}]}", 1, 0, 0, 0, "p", "9"},
        {"a longer later array fills the kept elements and counts the rest",
         "{\"roots\":[{\"path\":\"a\"}],\"roots\":[" + repeated(R"({"dev":"3"})", 300) + "]}", 128, 172, 0, 0, "a", "3"},
        {"null clears the count", "{\"args\":[" + repeated("\"a\"", 300) + "],\"args\":null}", 0, 0, 0, 0, "", ""},
    };
    for (const arrayCase& c : cases) {
        SCOPED_TRACE(c.Name);
        request got;
        ASSERT_FALSE(decodeRequest(c.Document, documentExtent::firstValue, got));
        EXPECT_EQ(got.Roots.size(), c.Roots);
        EXPECT_EQ(got.ExtraRoots, c.ExtraRoots);
        EXPECT_EQ(got.Args.size(), c.Args);
        EXPECT_EQ(got.ExtraArgs, c.ExtraArgs);
        // The row that ends with args null has no roots at all, so the first element may be read
        // only when there is one.
        if (!got.Roots.empty()) {
            EXPECT_EQ(got.Roots[0].Path, c.FirstRootPath);
            EXPECT_EQ(got.Roots[0].Dev, c.FirstRootDev);
        }
    }
    // What is not kept is still checked, types included.
    for (const std::string& bad : {"{\"args\":[" + repeated("\"a\"", 100) + ",5]}",
                                   "{\"args\":[" + repeated("\"a\"", 150) + ",\"\\x\"]}",
                                   "{\"roots\":[" + repeated("{}", 128) + ",{\"path\":5}]}",
                                   "{\"roots\":[" + repeated("{}", 128) + ",7]}",
                                   "{\"roots\":[" + repeated("{}", 130) + ",{\"dev\":\"1\"]}"}) {
        // The defect sits in an element past the limit, such as a number after 100 kept args, so
        // it is found only if uncounted and counted elements go through the same checks.
        request got;
        // These documents are long and differ near their end, so the message shows just the last
        // 20 bytes. That needs a document of at least 20 bytes, which they all are.
        EXPECT_TRUE(decodeRequest(bad, documentExtent::wholeInput, got)) << bad.substr(bad.size() - 20);
    }
}

// A string with a limit keeps a little more than its limit, ending on a whole character, so the
// check against the limit still refuses it; a string within its limit is kept whole.
TEST(JsonDecode, StringsKeepALittleMoreThanTheirLimit) {
    struct stringCase {
        const char* Key;
        std::size_t Limit;
        // A pointer to member ties each key to the field it fills, so one loop can read the result
        // for all the rows.
        std::string request::*Field;
    };
    const stringCase cases[] = {
        {"path", maxPathBytes, &request::Path},
        {"projectPath", maxPathBytes, &request::ProjectPath},
        {"contents", maxWriteBytes, &request::Contents},
        {"program", maxNativeTextBytes, &request::Program},
        {"operation", maxComparedBytes, &request::Operation},
        {"projectIdentity", maxComparedBytes, &request::ProjectIdentity},
    };
    for (const stringCase& c : cases) {
        SCOPED_TRACE(c.Key);
        // Ends with the quote that opens the value; the uses below add the content, the closing
        // quote and the brace.
        const std::string key = std::string("{\"") + c.Key + "\":\"";
        // One byte over the limit is still kept whole. If it were cut back to the limit, a later
        // size check could not tell an overlong value from one that just fits.
        for (std::size_t size : {c.Limit, c.Limit + 1}) {
            request got;
            ASSERT_FALSE(decodeRequest(key + std::string(size, 'a') + "\"}", documentExtent::firstValue, got));
            EXPECT_EQ(got.*c.Field, std::string(size, 'a'));
        }
        // Beyond it, in plain bytes and in characters that widen when decoded.
        for (const std::string& unit : {std::string("a"), std::string("\xFF"), std::string("\\u20ac")}) {
            std::string value;
            // With a one-byte unit this is exactly 100 bytes over the limit, more than the 32
            // allowed below, so the value cannot be kept whole.
            for (std::size_t i = 0; i < c.Limit + 100; ++i) value += unit;
            request got;
            ASSERT_FALSE(decodeRequest(key + value + "\"}", documentExtent::firstValue, got));
            const std::string& kept = got.*c.Field;
            // Both bounds matter: more than the limit lets a later check refuse the value, and at
            // most 32 bytes more keeps an oversized input from being stored in full.
            EXPECT_GT(kept.size(), c.Limit);
            EXPECT_LE(kept.size(), c.Limit + 32);
            // Sanitising replaces bytes that do not form a whole character. It would change the
            // text if the cut had fallen inside the three bytes E2 82 AC, so equality shows that
            // it fell between characters.
            EXPECT_EQ(sanitizeUtf8(kept), kept);
            // The rest is still checked.
            EXPECT_TRUE(decodeRequest(key + value + "\\x\"}", documentExtent::wholeInput, got));
            EXPECT_TRUE(decodeRequest(key + value + "\x01\"}", documentExtent::wholeInput, got));
        }
    }
    // Root identities, and keys, which no long spelling can make match.
    request got;
    // A root's path is held to maxNativeTextBytes, unlike the top-level path with maxPathBytes.
    // The 1000-byte key matches no field and its value is skipped without an error.
    ASSERT_FALSE(decodeRequest("{\"roots\":[{\"dev\":\"" + std::string(1000, '1') + "\",\"ino\":\"" +
                               std::string(1000, '2') + "\",\"path\":\"" + std::string(maxNativeTextBytes + 10, 'p') +
                               "\"}],\"args\":[\"" + std::string(maxNativeTextBytes + 10, 'a') + "\"],\"" +
                               std::string(1000, 'k') + "\":1}",
                               documentExtent::firstValue, got));
    EXPECT_GT(got.Roots[0].Dev.size(), maxComparedBytes);
    EXPECT_LE(got.Roots[0].Dev.size(), maxComparedBytes + 32);
    EXPECT_GT(got.Roots[0].Ino.size(), maxComparedBytes);
    EXPECT_GT(got.Roots[0].Path.size(), maxNativeTextBytes);
    EXPECT_LE(got.Roots[0].Path.size(), maxNativeTextBytes + 32);
    // The index below needs one element, so a wrong count must end the test here.
    ASSERT_EQ(got.Args.size(), 1u);
    EXPECT_GT(got.Args[0].size(), maxNativeTextBytes);
    EXPECT_LE(got.Args[0].size(), maxNativeTextBytes + 32);
}

// Launch mode decodes what has arrived so far. A document cut short is told apart from one that
// no continuation could make valid; every prefix of a complete request is only cut short; and a
// complete one decodes as the whole input does.
TEST(JsonDecode, FirstValueAsItArrives) {
    using st = prefixState;
    struct prefixCase {
        std::string Input;
        st State;
        // The offset just past the value, counted from the start of the input, so leading white
        // space is included and trailing text is not: {"id":4} followed by more text gives 8.
        std::size_t End;  // when complete
    };
    // The nested row ends at 5 bytes of prefix, 2 * 9999 brackets and one brace, 20004 in all. A
    // bare {"id":4 needs more because digits or a brace may follow, whereas {"id":"7" is invalid
    // at once, since nothing added later can change the type.
    const prefixCase cases[] = {
        {"{\"id\":4} trailing", st::complete, 8},
        {"  {\"a\":[1,-2.5e+3,{\"b\":\"x\\\"}\\u00e9\"}],\"c\":true}{", st::complete, 47},
        {"null", st::complete, 4},
        {"nullx", st::complete, 4},
        {"{\"id\":4}", st::complete, 8},
        {nested("{\"x\":", 9999, "}"), st::complete, 5 + 2 * 9999 + 1},
        {"{\"id\":4", st::needMore, 0},
        {"{\"path\":\"abc\xFF", st::needMore, 0},
        {"{\"a\":-", st::needMore, 0},
        {"{\"a\":1.", st::needMore, 0},
        {"{\"a\":1e+", st::needMore, 0},
        {"{\"a\":tr", st::needMore, 0},
        {"{\"a\":\"\\u12", st::needMore, 0},
        {"{\"a\":\"\\", st::needMore, 0},
        {"{\"a\"", st::needMore, 0},
        {"nu", st::needMore, 0},
        {"", st::needMore, 0},
        {" \r\n\t", st::needMore, 0},
        {"\"s\"", st::invalid, 0},
        {"[]", st::invalid, 0},
        {"5", st::invalid, 0},
        {"run it", st::invalid, 0},
        {"\xEF\xBB\xBF{}", st::invalid, 0},
        {"{\"id\":1]", st::invalid, 0},
        {"{\"id\" 1}", st::invalid, 0},
        {"{\"a\":01}", st::invalid, 0},
        {"{\"a\":\"\x01\"}", st::invalid, 0},
        {"{\"a\":\"\\x\"}", st::invalid, 0},
        {"{\"a\":\"\\u12G4\"}", st::invalid, 0},
        {"{\"a\":tru}", st::invalid, 0},
        {"{\"a\":nulL", st::invalid, 0},
        {"{\"id\":\"7\"", st::invalid, 0},
        {"{\"id\":99999999999999999999", st::invalid, 0},
        {"{,}", st::invalid, 0},
        {nested("{\"x\":", 10000, "}"), st::invalid, 0},
    };
    for (const prefixCase& c : cases) {
        SCOPED_TRACE(c.Input.substr(0, 60));
        request got;
        const prefixDecode decoded = decodeRequestPrefix(c.Input, got);
        // The states are compared as int so that a failure prints numbers.
        EXPECT_EQ(int(decoded.State), int(c.State));
        request whole;
        const bool decodes = !decodeRequest(c.Input, documentExtent::firstValue, whole);
        // The two entry points must agree: decodeRequest accepts the first value exactly when the
        // prefix decoder calls it complete. Both needMore and invalid are errors to decodeRequest.
        EXPECT_EQ(decoded.State == st::complete, decodes);
        if (decoded.State != st::complete) continue;
        EXPECT_EQ(decoded.End, c.End);
        EXPECT_EQ(got.ID, whole.ID);
        // Trying each prefix costs time that grows with the square of the length. The nested row,
        // 20004 bytes long, would mean some 200 million bytes of decoding, so it is left out.
        if (c.End > 20000) continue;
        // Stops before End, as a cut there would hold the complete value. A cut of zero is the
        // empty input, which also needs more.
        for (std::size_t cut = 0; cut < c.End; ++cut) {
            request part;
            EXPECT_EQ(int(decodeRequestPrefix(std::string_view(c.Input).substr(0, cut), part).State), int(st::needMore))
                << "cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace rooted
