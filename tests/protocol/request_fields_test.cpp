// The decoder's table of request fields against the published request schema: the same keys,
// the same JSON types, and the same limits wherever the schema states one.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "protocol/request_fields.h"
#include "support/json_value.h"

namespace rooted {
namespace {

using testing::jsonValue;

// The schema is read from the source tree. A file that cannot be opened leaves the text empty. A
// failed parse is only noted here, because gtest's fatal assertions cannot be used in a function
// that returns a value; the null check on "properties" is what stops the test.
jsonValue loadSchema() {
    std::ifstream in(ROOTED_SOURCE_DIR "/docs/schema/request.schema.json");
    std::stringstream text;
    text << in.rdbuf();
    jsonValue schema;
    std::size_t at = 0;
    EXPECT_TRUE(testing::parseJson(text.str(), at, schema)) << "the schema could not be read";
    return schema;
}

// A property with its $ref followed into $defs, once.
const jsonValue& resolved(const jsonValue& schema, const jsonValue& property) {
    const jsonValue* ref = property.member("$ref");
    if (ref == nullptr) return property;
    // Every $ref is taken to begin with this prefix: cutting its 8 characters from
    // "#/$defs/rootSpec" leaves "rootSpec". A name that $defs lacks gives the property back
    // unresolved. The result refers into the arguments, so they must outlive it.
    const std::string prefix = "#/$defs/";
    const jsonValue* def = schema.member("$defs")->member(ref->Text.substr(prefix.size()));
    return def != nullptr ? *def : property;
}

// The JSON type a property asks for; an enumeration of strings is a string.
std::string typeOf(const jsonValue& schema, const jsonValue& property) {
    const jsonValue& p = resolved(schema, property);
    if (const jsonValue* type = p.member("type")) return type->Text;
    if (const jsonValue* values = p.member("enum"); values && !values->Items.empty() &&
                                                     values->Items[0].Kind == jsonValue::kind::string)
        return "string";
    // "?" equals none of the names the overload below gives its listed types, so such a property
    // fails the comparison.
    return "?";
}

std::string typeOf(fieldType type) {
    switch (type) {
        case fieldType::integer: return "integer";
        case fieldType::string: return "string";
        case fieldType::boolean: return "boolean";
        // The schema has one word for both list types. The type of their items tells them apart,
        // and the test compares that separately.
        case fieldType::rootList:
        case fieldType::stringList: return "array";
    }
    return "?";
}

TEST(RequestFields, TheDecoderReadsWhatTheSchemaPublishes) {
    const jsonValue schema = loadSchema();
    const jsonValue* properties = schema.member("properties");
    ASSERT_NE(properties, nullptr);

    std::set<std::string> tableKeys;
    for (const requestField& f : requestFields) {
        SCOPED_TRACE(std::string(f.Key));
        tableKeys.insert(std::string(f.Key));
        const jsonValue* property = properties->member(f.Key);
        ASSERT_NE(property, nullptr) << "the decoder reads a key the schema does not publish";
        const jsonValue& p = resolved(schema, *property);
        EXPECT_EQ(typeOf(schema, *property), typeOf(f.Type));
        // Limits are compared only where the schema states one; a Limit in the table without a
        // counterpart there is not looked at.
        if (const jsonValue* most = p.member("maxLength")) {
            EXPECT_EQ(most->Number, double(f.Limit));
        }
        if (const jsonValue* most = p.member("maxItems")) {
            EXPECT_EQ(most->Number, double(f.Limit));
        }
        if (f.Type == fieldType::rootList || f.Type == fieldType::stringList) {
            const jsonValue* items = p.member("items");
            ASSERT_NE(items, nullptr);
            EXPECT_EQ(typeOf(schema, *items), f.Type == fieldType::rootList ? "object" : "string");
        }
    }
    // The loop above finds a table key the schema lacks; comparing the whole sets also finds a
    // published key the table lacks.
    std::set<std::string> schemaKeys;
    for (const auto& [key, value] : properties->Members) schemaKeys.insert(key);
    EXPECT_EQ(tableKeys, schemaKeys);

    // The members of one root are described in $defs, outside the request's own properties, so
    // they need a comparison of their own.
    const jsonValue* spec = schema.member("$defs")->member("rootSpec");
    ASSERT_NE(spec, nullptr);
    std::set<std::string> specKeys, specTable;
    for (const auto& [key, value] : spec->member("properties")->Members) {
        specKeys.insert(key);
        EXPECT_EQ(typeOf(schema, value), "string") << key;
    }
    for (const rootSpecField& f : rootSpecFields) specTable.insert(std::string(f.Key));
    EXPECT_EQ(specTable, specKeys);
}

}  // namespace
}  // namespace rooted
