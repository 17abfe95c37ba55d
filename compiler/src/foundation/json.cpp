// JsonValue: construction, accessors and the compact writer (see json.h). The reader
// lives in json_reader.cpp.
#include "foundation/json.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kvor {

namespace {

const JsonValue& sharedNull() {
    // One constant for the whole run, returned by reference when get finds nothing. Lookups can
    // therefore be chained, as in get("a").get("b"), without testing each step.
    static const JsonValue value;
    return value;
}

const JsonValue& sharedNullItem() {
    static const JsonValue value;
    return value;
}

const JsonValue::Member& sharedEmptyMember() {
    static const JsonValue::Member member;
    return member;
}

const std::string& sharedEmptyString() {
    static const std::string empty;
    return empty;
}

// "%g" as the C locale writes it; more digits when "%g" would not read back the
// same value. Non-finite values have no JSON form and are written as null.
void appendDouble(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    // Takes the first precision that reads back as the same value: 0.1 passes with 6 digits, while
    // 1234567.0 gives 1.23457e+06 with 6 and needs 15 to become 1234567. Whole doubles get no
    // decimal point, so 2.0 is written as 2 and parseJson reads it back as an integer.
    for (int precision : {6, 15, 16, 17}) {
        auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, precision);
        double back = 0.0;
        auto parsed = std::from_chars(buf, res.ptr, back);
        // Seventeen significant digits are enough for any finite double, so the last round is
        // accepted without a test and the loop always writes something.
        if (precision == 17 || (parsed.ec == std::errc() && back == d)) {
            out.append(buf, res.ptr);
            return;
        }
    }
}

}  // namespace

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        // Copying before anything is replaced also leaves this value unchanged if the copy runs
        // out of memory.
        JsonValue copy(other);  // `other` may live inside this value's lists
        *this = std::move(copy);
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this == &other) return *this;
    // Read everything out of `other` first: it may live inside the lists replaced below.
    int32_t k = other.kind;
    bool b = other.boolValue;
    int64_t i = other.intValue;
    double d = other.doubleValue;
    std::string s = std::move(other.stringValue);
    std::vector<Member> m = std::move(other.members);
    std::vector<JsonValue> it = std::move(other.items);
    // A moved-from string or vector has unspecified contents; clearing gives the source the empty
    // state that the header promises. These are the last uses of `other`, which the assignments to
    // `members` and `items` may destroy.
    other.stringValue.clear();
    other.members.clear();
    other.items.clear();
    kind = k;
    boolValue = b;
    intValue = i;
    doubleValue = d;
    stringValue = std::move(s);
    members = std::move(m);
    items = std::move(it);
    return *this;
}

JsonValue JsonValue::array() {
    // Needed for an empty list: a default JsonValue is written as null, this one as [].
    JsonValue v;
    v.kind = JsonKind::Array;
    return v;
}

JsonValue JsonValue::object() {
    JsonValue v;
    v.kind = JsonKind::Object;
    return v;
}

int64_t JsonValue::asInt(int64_t d) const {
    switch (kind) {
        case JsonKind::Bool: return boolValue ? 1 : 0;
        case JsonKind::Int: return intValue;
        case JsonKind::Double:
            // Defined only inside [-2^63, 2^63); everything else (NaN included)
            // gives the most negative value, as the hardware conversion does.
            if (doubleValue >= -0x1p63 && doubleValue < 0x1p63) return static_cast<int64_t>(doubleValue);
            // The upper bound above is strict because 2^63 is itself a double but is one more than
            // the largest int64_t.
            return INT64_MIN;
        default: return d;
    }
}

double JsonValue::asDouble(double d) const {
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (kind == JsonKind::Int) return static_cast<double>(intValue);
    if (kind == JsonKind::Double) return doubleValue;
    return d;
}

bool JsonValue::asBool(bool d) const {
    if (kind == JsonKind::Bool) return boolValue;
    if (kind == JsonKind::Int) return intValue != 0;
    return d;
}

const std::string& JsonValue::asString(const std::string& d) const {
    return kind == JsonKind::String ? stringValue : d;
}

const std::string& JsonValue::asString() const {
    return kind == JsonKind::String ? stringValue : sharedEmptyString();
}

bool JsonValue::has(std::string_view key) const {
    if (kind != JsonKind::Object) return false;
    // A linear scan in insertion order, as in get and operator[], so the cost grows with the
    // number of members.
    for (const Member& m : members)
        if (m.first == key) return true;
    return false;
}

const JsonValue& JsonValue::get(std::string_view key) const {
    if (kind == JsonKind::Object) {
        for (const Member& m : members)
            if (m.first == key) return m.second;
    }
    return sharedNull();
}

// An object has size 0 here; its pairs are counted by memberCount.
std::size_t JsonValue::size() const { return kind == JsonKind::Array ? items.size() : 0; }

std::size_t JsonValue::memberCount() const { return kind == JsonKind::Object ? members.size() : 0; }

const JsonValue::Member& JsonValue::memberAt(std::size_t i) const {
    // The kind is tested as well as the index because the fields are public, and a list left over
    // from another kind must not show.
    if (kind == JsonKind::Object && i < members.size()) return members[i];
    return sharedEmptyMember();
}

const JsonValue& JsonValue::at(std::size_t i) const {
    if (kind == JsonKind::Array && i < items.size()) return items[i];
    return sharedNullItem();
}

JsonValue& JsonValue::operator[](std::string_view key) {
    // A null turns into an object here, so v["a"]["b"] = 1 builds both levels. The old scalar and
    // string fields stay as they were but are no longer read.
    if (kind != JsonKind::Object) {
        kind = JsonKind::Object;
        members.clear();
        items.clear();
    }
    for (Member& m : members)
        if (m.first == key) return m.second;
    // Growth may move every member, so references returned by earlier calls can be left dangling.
    members.emplace_back(std::string(key), JsonValue());
    return members.back().second;
}

void JsonValue::push_back(const JsonValue& v) {
    JsonValue copy(v);  // `v` may live inside the lists cleared below
    if (kind != JsonKind::Array) {
        kind = JsonKind::Array;
        members.clear();
        items.clear();
    }
    items.push_back(std::move(copy));
}

void JsonValue::push_back(JsonValue&& v) {
    JsonValue taken(std::move(v));  // `v` may live inside the lists cleared below
    if (kind != JsonKind::Array) {
        kind = JsonKind::Array;
        members.clear();
        items.clear();
    }
    // The value was taken out beforehand, so an element of this same array can be pushed even when
    // the vector reallocates.
    items.push_back(std::move(taken));
}

std::string JsonValue::dump() const {
    std::string out;
    // All levels append to this one string, so nested values are not built apart and copied again.
    dumpTo(out);
    return out;
}

void JsonValue::dumpTo(std::string& out) const {
    // Recurses once per nesting level; a value from parseJson is at most kJsonMaxDepth levels
    // deep.
    switch (kind) {
        case JsonKind::Bool: out += boolValue ? "true" : "false"; return;
        case JsonKind::Int: {
            // The longest integer, -9223372036854775808, takes 20 characters, so the conversion
            // cannot run out of room.
            char buf[24];
            auto res = std::to_chars(buf, buf + sizeof buf, intValue);
            out.append(buf, res.ptr);
            return;
        }
        case JsonKind::Double: appendDouble(out, doubleValue); return;
        case JsonKind::String:
            out += '"';
            out += jsonEscape(stringValue);
            out += '"';
            return;
        case JsonKind::Array:
            out += '[';
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i) out += ',';
                items[i].dumpTo(out);
            }
            out += ']';
            return;
        case JsonKind::Object:
            out += '{';
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i) out += ',';
                out += '"';
                out += jsonEscape(members[i].first);
                out += "\":";
                members[i].second.dumpTo(out);
            }
            out += '}';
            return;
        // Covers Null and any number that is not a JsonKind, so the output is still valid JSON.
        default: out += "null"; return;
    }
}

std::string jsonEscape(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test below
        // 0x20; the unsigned copy keeps UTF-8 from being escaped.
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += hex[u >> 4];
                    out += hex[u & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace kvor
