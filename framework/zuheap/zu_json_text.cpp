// JSON text in and out of ZuJson: the parser (ZuJsonFactory) and the compact and indented
// writers, both on RapidJSON's event interface with the tree walked by our own loops.
#include <locale.h>  // newlocale: numbers are read the same under every process locale
#include <stdlib.h>  // strtod_l

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zuheap {
// RapidJSON checks its invariants with RAPIDJSON_ASSERT, which by default aborts the
// process. Here a failed check throws instead, ahead of the step it guards, and the parser
// reports the text as malformed: no input may take the host process down.
struct RapidJsonCheckFailed {};
[[noreturn]] void rapidJsonCheckFailed() {
    throw RapidJsonCheckFailed();
}
}  // namespace zuheap

#define RAPIDJSON_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::zuheap::rapidJsonCheckFailed())

#include <rapidjson/encodings.h>
#include <rapidjson/error/error.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "zu/zu_json.h"
#include "zu_json_node.h"
#include "zu_text_utf8.h"

using Node = ZuJson::Node;

namespace {

using WideEncoding = rapidjson::UTF32<wchar_t>;

// The reader never recurses (iterative) and works in place on a private copy of the text,
// handing numbers over as the text they are written as (converted here). RapidJSON 1.1.0
// cannot be left to convert numbers itself: its exact conversion (kParseFullPrecisionFlag)
// reads outside its tables for a fraction with a few hundred leading zeros, its default
// conversion may be off by a few units in the last place, and numbers as text work for
// wide output only in place.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseInsituFlag |
                                 rapidjson::kParseNumbersAsStringsFlag;

constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

// An object with this many members gets a key index while it is parsed, so that a text
// with a huge object does not cost a search through all earlier keys for every key.
constexpr std::size_t kIndexedObjectSize = 32;

// ---------------------------------------------------------------------------------------
// Preparing the text for RapidJSON

// Copies a wide text for parsing. Characters are taken as they stand, unpaired surrogates
// included; only values that are no Unicode code point at all are refused (RapidJSON's
// own check lets negative ones pass).
bool copyWideText(const wchar_t* text, std::wstring& copy) {
    const wchar_t* end = text;
    for (; *end != L'\0'; ++end) {
        if (static_cast<std::uint32_t>(*end) > kLastCodePoint) {
            return false;
        }
    }
    copy.assign(text, end);
    return true;
}

// ---------------------------------------------------------------------------------------
// Converting number texts, which the reader has already checked against the JSON grammar

// The text as narrow characters: a checked number text holds only ASCII characters.
std::string narrowNumber(const wchar_t* text, std::size_t length) {
    std::string digits;
    digits.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        digits.push_back(static_cast<char>(text[i]));
    }
    return digits;
}

bool isIntegerText(const std::string& digits) {
    return digits.find_first_of(".eE") == std::string::npos;
}

// False when the integer lies outside the signed 64-bit range.
bool toInt64(const std::string& digits, std::int64_t& value) {
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    return error == std::errc() && stop == end;
}

// The nearest real, independent of the process's locale; infinite when the number is
// beyond the range of a real, and zero or subnormal when it is below it.
double toDouble(const std::string& digits) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t());
    return strtod_l(digits.c_str(), nullptr, cLocale);
}

// ---------------------------------------------------------------------------------------
// Building the tree from the reader's events

class TreeBuilder : public rapidjson::BaseReaderHandler<WideEncoding, TreeBuilder> {
public:
    bool Null() {
        static_cast<void>(nextSlot());  // the slot stays the empty value
        return true;
    }
    bool Bool(bool value) {
        place(JSON_BOOL_TYPE).boolean = value;
        return true;
    }
    bool RawNumber(const wchar_t* text, rapidjson::SizeType length, bool) {
        const std::string digits = narrowNumber(text, length);
        std::int64_t integer = 0;
        if (isIntegerText(digits) && toInt64(digits, integer)) {
            place(JSON_INT_TYPE).integer = integer;
            return true;
        }
        const double real = toDouble(digits);
        if (std::isinf(real)) {
            return false;  // beyond the range of a real: refused like RapidJSON's own check
        }
        place(JSON_REAL_TYPE).real = real;
        return true;
    }
    bool String(const wchar_t* text, rapidjson::SizeType length, bool) {
        place(JSON_STRING_TYPE).text.assign(text, length);
        return true;
    }
    bool StartObject() { return open(JSON_OBJECT_TYPE); }
    bool Key(const wchar_t* text, rapidjson::SizeType length, bool) {
        selectMember(std::wstring_view(text, length));
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JSON_ARRAY_TYPE); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool tooDeep() const { return tooDeep_; }
    ZuJson take() { return std::move(root_); }

private:
    // An object or array still open in the text.
    struct Frame {
        explicit Frame(Node* container) : node(container) {}
        Node* node;
        std::size_t member = 0;  // objects: the member the next value belongs to
        std::unordered_map<std::wstring, std::size_t> index;  // objects: key -> position
    };

    static constexpr std::size_t kNoMember = std::numeric_limits<std::size_t>::max();

    // The value the next event fills: the root, a new element or the selected member.
    ZuJson& nextSlot() {
        if (frames_.empty()) {
            return root_;
        }
        Frame& frame = frames_.back();
        if (frame.node->type == JSON_ARRAY_TYPE) {
            frame.node->elements.emplace_back();
            return frame.node->elements.back();
        }
        return frame.node->members[frame.member].second;
    }

    // The node of the next slot, made a value of the kind.
    Node& place(ZuJsonType type) {
        Node& node = Node::edit(nextSlot());
        node.type = type;
        return node;
    }

    bool open(ZuJsonType type) {
        if (frames_.size() >= static_cast<std::size_t>(ZU_JSON_MAX_DEPTH)) {
            tooDeep_ = true;
            return false;
        }
        Node* container = &place(type);
        frames_.emplace_back(container);
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    // A repeated key keeps the position of its first appearance and takes the new value.
    void selectMember(std::wstring_view key) {
        Frame& frame = frames_.back();
        std::vector<Node::Member>& members = frame.node->members;
        std::size_t position = findMember(frame, key);
        if (position == kNoMember) {
            members.emplace_back(std::wstring(key), ZuJson());
            position = members.size() - 1;
            indexMember(frame);
        } else {
            members[position].second = ZuJson();
        }
        frame.member = position;
    }

    static std::size_t findMember(const Frame& frame, std::wstring_view key) {
        if (!frame.index.empty()) {
            const auto found = frame.index.find(std::wstring(key));
            return found == frame.index.end() ? kNoMember : found->second;
        }
        const std::vector<Node::Member>& members = frame.node->members;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == key) {
                return i;
            }
        }
        return kNoMember;
    }

    // Enters the last member into the key index, building the index once the object has
    // grown large enough to need one.
    static void indexMember(Frame& frame) {
        const std::vector<Node::Member>& members = frame.node->members;
        if (members.size() < kIndexedObjectSize) {
            return;
        }
        if (frame.index.empty()) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                frame.index.emplace(members[i].first, i);
            }
        } else {
            frame.index.emplace(members.back().first, members.size() - 1);
        }
    }

    ZuJson root_;
    std::vector<Frame> frames_;
    bool tooDeep_ = false;
};

// Parses a private copy of the text, which the reader overwrites as it goes.
int parseInPlace(std::wstring& text, ZuJson& value) {
    TreeBuilder builder;
    rapidjson::GenericInsituStringStream<WideEncoding> stream(text.data());
    rapidjson::GenericReader<WideEncoding, WideEncoding> reader;
    rapidjson::ParseResult result;
    try {
        result = reader.Parse<kParseFlags>(stream, builder);
    } catch (const zuheap::RapidJsonCheckFailed&) {
        return ZU_JSON_E_SYNTAX;
    }
    if (result.IsError()) {
        return builder.tooDeep() ? ZU_JSON_E_DEPTH : ZU_JSON_E_SYNTAX;
    }
    value = builder.take();
    return ZU_JSON_OK;
}

int parseWide(const wchar_t* text, ZuJson& value) {
    if (text == nullptr) {
        return ZU_JSON_E_NULL_TEXT;
    }
    std::wstring copy;
    if (!copyWideText(text, copy)) {
        return ZU_JSON_E_ENCODING;
    }
    return parseInPlace(copy, value);
}

int parseUtf8(const std::string& text, ZuJson& value) {
    // The text is decoded here rather than by RapidJSON, whose decoder reads past the end
    // of a text that stops inside a sequence.
    std::wstring wide;
    if (!zu_text::utf8ToWide(text, wide)) {
        return ZU_JSON_E_ENCODING;
    }
    // The reader stops at a NUL; whatever follows one would be trailing garbage.
    if (wide.find(L'\0') != std::wstring::npos) {
        return ZU_JSON_E_SYNTAX;
    }
    return parseInPlace(wide, value);
}

// The result is stored only once parsing is over, so out may hold the text being parsed.
int storeParsed(int rc, ZuJson&& parsed, ZuJson& out) {
    out = rc == ZU_JSON_OK ? std::move(parsed) : ZuJson();
    return rc;
}

// ---------------------------------------------------------------------------------------
// Writing the tree as text

using WideBuffer = rapidjson::GenericStringBuffer<WideEncoding>;
using CompactWriter = rapidjson::Writer<WideBuffer, WideEncoding, WideEncoding>;
using IndentedWriter = rapidjson::PrettyWriter<WideBuffer, WideEncoding, WideEncoding>;

rapidjson::SizeType textLength(const std::wstring& text) {
    return static_cast<rapidjson::SizeType>(text.size());
}

template <typename Writer>
void writeScalar(Writer& writer, const Node& node) {
    switch (node.type) {
    case JSON_INT_TYPE:
        writer.Int64(node.integer);
        break;
    case JSON_STRING_TYPE:
        writer.String(node.text.data(), textLength(node.text));
        break;
    case JSON_BOOL_TYPE:
        writer.Bool(node.boolean);
        break;
    case JSON_REAL_TYPE:
        // JSON has no text for infinities and NaN; null keeps the output parseable.
        if (std::isfinite(node.real)) {
            writer.Double(node.real);
        } else {
            writer.Null();
        }
        break;
    default:
        writer.Null();
        break;
    }
}

template <typename Writer>
void writeTree(Writer& writer, const Node& root) {
    struct Frame {
        const Node* node;
        std::size_t next;  // the next member or element to write
    };
    std::vector<Frame> open;
    auto enter = [&writer, &open](const Node& node) {
        if (node.type == JSON_OBJECT_TYPE) {
            writer.StartObject();
            open.push_back(Frame{&node, 0});
        } else if (node.type == JSON_ARRAY_TYPE) {
            writer.StartArray();
            open.push_back(Frame{&node, 0});
        } else {
            writeScalar(writer, node);
        }
    };
    enter(root);
    while (!open.empty()) {
        Frame& frame = open.back();
        const Node& node = *frame.node;
        if (node.type == JSON_OBJECT_TYPE) {
            if (frame.next == node.members.size()) {
                writer.EndObject();
                open.pop_back();
                continue;
            }
            const Node::Member& member = node.members[frame.next++];
            writer.Key(member.first.data(), textLength(member.first));
            enter(Node::view(member.second));  // may move frame: not used after this
        } else {
            if (frame.next == node.elements.size()) {
                writer.EndArray();
                open.pop_back();
                continue;
            }
            enter(Node::view(node.elements[frame.next++]));
        }
    }
}

template <typename Writer>
std::wstring writeText(const Node& root) {
    WideBuffer buffer;
    Writer writer(buffer);
    writeTree(writer, root);
    return std::wstring(buffer.GetString(), buffer.GetSize() / sizeof(wchar_t));
}

}  // namespace

std::wstring ZuJson::toString() const {
    return writeText<CompactWriter>(*node_);
}

std::wstring ZuJson::toPrettyString() const {
    return writeText<IndentedWriter>(*node_);
}

int ZuJsonFactory::create(const wchar_t* text, ZuJson& out) {
    ZuJson parsed;
    const int rc = parseWide(text, parsed);
    return storeParsed(rc, std::move(parsed), out);
}

int ZuJsonFactory::createFromUtf8(const std::string& text, ZuJson& out) {
    ZuJson parsed;
    const int rc = parseUtf8(text, parsed);
    return storeParsed(rc, std::move(parsed), out);
}
