// A small JSON reader for test data (the published schemas), independent of the program's own
// decoder so that a test can hold the decoder's tables against what the documents say.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rooted::testing {

struct jsonValue {
    enum class kind { null, boolean, number, string, array, object } Kind = kind::null;
    bool Boolean = false;
    double Number = 0;
    std::string Text;
    std::vector<jsonValue> Items;
    std::map<std::string, jsonValue, std::less<>> Members;

    const jsonValue* member(std::string_view key) const {
        auto it = Members.find(key);
        return it == Members.end() ? nullptr : &it->second;
    }
};

// Parses well-formed JSON; escapes other than \" \\ \/ \n \t are kept as written, which is all a
// schema's keys and types need. Returns false on anything it does not understand.
inline bool parseJson(std::string_view text, std::size_t& at, jsonValue& out) {
    auto space = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
    };
    space();
    if (at >= text.size()) return false;
    const char c = text[at];
    if (c == '{' || c == '[') {
        out.Kind = c == '{' ? jsonValue::kind::object : jsonValue::kind::array;
        ++at;
        space();
        if (at < text.size() && text[at] == (c == '{' ? '}' : ']')) return ++at, true;
        for (;;) {
            std::string key;
            if (c == '{') {
                jsonValue name;
                if (!parseJson(text, at, name) || name.Kind != jsonValue::kind::string) return false;
                key = name.Text;
                space();
                if (at >= text.size() || text[at++] != ':') return false;
            }
            jsonValue item;
            if (!parseJson(text, at, item)) return false;
            if (c == '{') out.Members.emplace(key, std::move(item));
            else out.Items.push_back(std::move(item));
            space();
            if (at >= text.size()) return false;
            if (text[at] == ',') {
                ++at;
                continue;
            }
            return text[at++] == (c == '{' ? '}' : ']');
        }
    }
    if (c == '"') {
        out.Kind = jsonValue::kind::string;
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\' && at + 1 < text.size()) {
                const char e = text[++at];
                out.Text += e == 'n' ? '\n' : e == 't' ? '\t' : (e == '"' || e == '\\' || e == '/') ? e : '?';
                continue;
            }
            out.Text += text[at];
        }
        return at++ < text.size();
    }
    for (std::string_view word : {"true", "false", "null"}) {
        if (text.substr(at, word.size()) == word) {
            at += word.size();
            out.Kind = word == "null" ? jsonValue::kind::null : jsonValue::kind::boolean;
            out.Boolean = word == "true";
            return true;
        }
    }
    std::size_t end = at;
    while (end < text.size() && std::string_view("+-0123456789.eE").find(text[end]) != std::string_view::npos) ++end;
    if (end == at) return false;
    out.Kind = jsonValue::kind::number;
    out.Number = std::stod(std::string(text.substr(at, end - at)));
    at = end;
    return true;
}

}  // namespace rooted::testing
