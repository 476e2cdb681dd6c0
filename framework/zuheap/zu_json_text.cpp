// JSON text in and out of ZuJson: the parser (ZuJsonFactory), on RapidJSON's reader, and
// the compact and indented writers, which measure the text and then write it into a
// result of that size, both walking the tree with their own loops.
#include <locale.h>  // newlocale: numbers are read the same under every process locale
#include <stdlib.h>  // strtod_l

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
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
#include <rapidjson/internal/dtoa.h>
#include <rapidjson/reader.h>

#include "zu/zu_json.h"
#include "zu_json_node.h"
#include "zu_text_utf8.h"

using Node = ZuJson::Node;

namespace {

using WideEncoding = rapidjson::UTF32<wchar_t>;

// The reader never recurses (iterative). It reads the caller's text where it lies; numbers
// are converted here from their text (the reader's own conversion may be off by a few
// units in the last place), which the reader still points at while it reports a number.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

// Texts with numbers that the direct reading refuses for their size although they are
// finite reals (RapidJSON 1.1.0 gives up on a long run of digits near the top of the
// range) are read a second time from a private copy, with numbers handed over as text.
// That reading cannot be the only one: RapidJSON hands numbers over as text for wide
// output only when it may write into the text, and its exact conversion
// (kParseFullPrecisionFlag) reads outside its tables for a fraction with a few hundred
// leading zeros.
constexpr unsigned kCopyParseFlags = rapidjson::kParseIterativeFlag |
                                     rapidjson::kParseInsituFlag |
                                     rapidjson::kParseNumbersAsStringsFlag;

constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

// An object with this many members gets a key index while it is parsed, so that a text
// with a huge object does not cost a search through all earlier keys for every key.
constexpr std::size_t kIndexedObjectSize = 32;

// ---------------------------------------------------------------------------------------
// Preparing the text for RapidJSON

// Checks a wide text for parsing and gives its length. Characters are taken as they
// stand, unpaired surrogates included; only values that are no Unicode code point at all
// are refused (RapidJSON's own check lets negative ones pass).
bool isWideText(const wchar_t* text, std::size_t& length) {
    length = std::wcslen(text);
    // One branch-free pass (it vectorises) rather than a test per character.
    std::uint32_t outside = 0;
    for (std::size_t i = 0; i < length; ++i) {
        outside |= static_cast<std::uint32_t>(static_cast<std::uint32_t>(text[i]) > kLastCodePoint);
    }
    return outside == 0;
}

// ---------------------------------------------------------------------------------------
// Converting number texts, which the reader has already checked against the JSON grammar

// The length of the number text at `text`: [-] digits [. digits] [e|E [+|-] digits].
std::size_t numberLength(const wchar_t* text, bool& integral) {
    const wchar_t* at = text;
    auto digits = [&at] {
        while (*at >= L'0' && *at <= L'9') {
            ++at;
        }
    };
    integral = true;
    if (*at == L'-') {
        ++at;
    }
    digits();
    if (*at == L'.') {
        integral = false;
        ++at;
        digits();
    }
    if (*at == L'e' || *at == L'E') {
        integral = false;
        ++at;
        if (*at == L'+' || *at == L'-') {
            ++at;
        }
        digits();
    }
    return static_cast<std::size_t>(at - text);
}

// False when the integer text lies outside the signed 64-bit range.
bool toInt64(const wchar_t* text, std::size_t length, std::int64_t& value) {
    const bool negative = length > 0 && text[0] == L'-';
    // Accumulated as a negative number, whose range reaches one further.
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t result = 0;
    for (std::size_t i = negative ? 1 : 0; i < length; ++i) {
        const int digit = static_cast<int>(text[i] - L'0');
        if (result < (kLowest + digit) / 10) {
            return false;
        }
        result = result * 10 - digit;
    }
    if (!negative && result == kLowest) {
        return false;
    }
    value = negative ? result : -result;
    return true;
}

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPower = 22;
// Digits of a significand that stays below 2^53, so that a double holds it exactly.
constexpr int kExactDigits = 15;
constexpr int kExponentDigits = 3;

// The common short number, such as 0.25 or 1.5e3, converted exactly: a significand and a
// power of ten that a double both holds exactly give the correctly rounded quotient or
// product in one operation (Clinger's fast path). False for every other text.
bool shortReal(const wchar_t* text, std::size_t length, double& value) {
    const wchar_t* at = text;
    const wchar_t* const end = text + length;
    const bool negative = at < end && *at == L'-';
    at += negative ? 1 : 0;
    std::uint64_t significand = 0;
    int digits = 0;
    int exponent = 0;
    bool fraction = false;
    for (; at < end && *at != L'e' && *at != L'E'; ++at) {
        if (*at == L'.') {
            fraction = true;
            continue;
        }
        if (++digits > kExactDigits) {
            return false;
        }
        significand = significand * 10 + static_cast<std::uint64_t>(*at - L'0');
        exponent -= fraction ? 1 : 0;
    }
    if (at < end) {
        ++at;  // the exponent's mark
        const bool below = at < end && *at == L'-';
        at += (at < end && (*at == L'-' || *at == L'+')) ? 1 : 0;
        if (end - at > kExponentDigits) {
            return false;
        }
        int power = 0;
        for (; at < end; ++at) {
            power = power * 10 + static_cast<int>(*at - L'0');
        }
        exponent += below ? -power : power;
    }
    if (exponent < -kLargestExactPower || exponent > kLargestExactPower) {
        return false;
    }
    const double magnitude = exponent < 0
                                 ? static_cast<double>(significand) / kExactPowersOfTen[-exponent]
                                 : static_cast<double>(significand) * kExactPowersOfTen[exponent];
    value = negative ? -magnitude : magnitude;
    return true;
}

// The nearest real, independent of the process's locale; infinite when the number is
// beyond the range of a real, and zero or subnormal when it is below it.
double toDouble(const wchar_t* text, std::size_t length) {
    double value = 0.0;
    if (shortReal(text, length, value)) {
        return value;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t());
    constexpr std::size_t kShortNumber = 64;
    char shortDigits[kShortNumber];
    std::string longDigits;
    char* digits = shortDigits;
    if (length >= kShortNumber) {
        longDigits.resize(length);
        digits = longDigits.data();
    }
    // A checked number text holds only ASCII characters.
    for (std::size_t i = 0; i < length; ++i) {
        digits[i] = static_cast<char>(text[i]);
    }
    digits[length] = '\0';
    return strtod_l(digits, nullptr, cLocale);
}

// ---------------------------------------------------------------------------------------
// Building the tree from the reader's events

// Open arrays and objects collect their items here. The values lie in the parse's arena
// (or hold nothing of their own), so they are moved by copying their bytes, never by
// ZuJson's own moves (which would copy a value out of its arena), and are not destroyed:
// the arena goes as a whole.
class ItemStack {
public:
    ItemStack() = default;
    ~ItemStack() { ::operator delete(static_cast<void*>(items_)); }
    ItemStack(const ItemStack&) = delete;
    ItemStack& operator=(const ItemStack&) = delete;

    std::size_t size() const { return size_; }
    Node::Member& operator[](std::size_t index) { return items_[index]; }
    const Node::Member& operator[](std::size_t index) const { return items_[index]; }
    Node::Member& push() {
        if (size_ == capacity_) {
            grow();
        }
        return *new (&items_[size_++]) Node::Member();
    }
    void truncate(std::size_t size) { size_ = size; }

private:
    void grow() {
        const std::size_t capacity = std::max<std::size_t>(16, capacity_ * 2);
        void* bigger = ::operator new(capacity * sizeof(Node::Member));
        if (size_ > 0) {
            std::memcpy(bigger, static_cast<const void*>(items_), size_ * sizeof(Node::Member));
        }
        ::operator delete(static_cast<void*>(items_));
        items_ = static_cast<Node::Member*>(bigger);
        capacity_ = capacity;
    }

    Node::Member* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The first chunk of a parse's arena: enough for a typical text's tree of that many
// characters, so that a small text costs one chunk; larger trees take more chunks.
constexpr std::size_t kArenaBytesPerChar = 4;
constexpr std::size_t kArenaBaseBytes = 256;
constexpr std::size_t kLargestFirstChunk = 64 * 1024;

std::size_t firstChunkBytes(std::size_t characters) {
    return characters > kLargestFirstChunk / kArenaBytesPerChar
               ? kLargestFirstChunk
               : characters * kArenaBytesPerChar + kArenaBaseBytes;
}

// Receives the reader's events and builds the tree in an arena of its own, which the root
// takes over when the text is done (take). A closed array or object gets a block of
// exactly its size. Numbers are converted from their text: read from the caller's text
// (where the reader still points at the number's start), or handed over by the reader.
class TreeBuilder : public rapidjson::BaseReaderHandler<WideEncoding, TreeBuilder> {
public:
    // position: where the reader stands in the caller's text, or null when it hands
    // numbers over as text.
    TreeBuilder(const wchar_t* const* position, std::size_t characters)
        : position_(position), arena_(Node::newArena(firstChunkBytes(characters))) {}
    ~TreeBuilder() {
        if (arena_ != nullptr) {
            Node::setScalar(root_, JSON_NULL_TYPE);  // its blocks go with the arena
            Node::freeArena(arena_);
        }
    }
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    bool Null() {
        ZuJson value;
        return place(value);
    }
    bool Bool(bool flag) {
        ZuJson value(flag);
        return place(value);
    }
    bool Int(int integer) { return placeInteger(integer); }
    bool Uint(unsigned integer) { return placeInteger(integer); }
    bool Int64(std::int64_t integer) { return placeInteger(integer); }
    bool Uint64(std::uint64_t integer) {
        if (integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return placeInteger(static_cast<std::int64_t>(integer));
        }
        return numberAtPosition();
    }
    bool Double(double) { return numberAtPosition(); }
    bool RawNumber(const wchar_t* text, rapidjson::SizeType length, bool) {
        return number(text, length, isIntegralText(text, length));
    }
    bool String(const wchar_t* text, rapidjson::SizeType length, bool) {
        ZuJson value;
        Node::setText(value, std::wstring_view(text, length), arena_);
        return place(value);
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

    // The parsed value, owning the arena when it is an array or object.
    ZuJson take() {
        ZuJson result;
        if (Node::isContainer(root_)) {
            Node::adopt(root_, arena_);
            arena_ = nullptr;
            Node::relocate(result, root_);
        } else {
            Node::copy(root_, result);  // a string's block goes to the heap
        }
        return result;
    }

private:
    // An object or array still open in the text.
    using KeyIndex = std::unordered_map<std::wstring, std::size_t>;  // key -> item
    struct Frame {
        Frame(ZuJsonType kind, std::size_t first) : type(kind), base(first) {}
        ZuJsonType type;
        std::size_t base;         // its first item on the stack
        std::size_t member = 0;  // objects: the item the next value belongs to
        std::unique_ptr<KeyIndex> index;  // objects of kIndexedObjectSize members or more
    };

    static constexpr std::size_t kNoMember = std::numeric_limits<std::size_t>::max();

    static bool isIntegralText(const wchar_t* text, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] == L'.' || text[i] == L'e' || text[i] == L'E') {
                return false;
            }
        }
        return true;
    }

    bool placeInteger(std::int64_t integer) {
        ZuJson value = ZuJson::fromInt64(integer);
        return place(value);
    }

    bool numberAtPosition() {
        bool integral = true;
        const wchar_t* text = *position_;
        const std::size_t length = numberLength(text, integral);
        return number(text, length, integral);
    }

    bool number(const wchar_t* text, std::size_t length, bool integral) {
        std::int64_t integer = 0;
        if (integral && toInt64(text, length, integer)) {
            return placeInteger(integer);
        }
        const double real = toDouble(text, length);
        if (std::isinf(real)) {
            return false;  // beyond the range of a real: refused like RapidJSON's own check
        }
        ZuJson value = ZuJson::fromReal(real);
        return place(value);
    }

    // Puts a finished value where it belongs (the root, a new element or the selected
    // member of the innermost open object), leaving `value` empty.
    bool place(ZuJson& value) {
        if (frames_.empty()) {
            Node::relocate(root_, value);
        } else if (frames_.back().type == JSON_ARRAY_TYPE) {
            Node::relocate(items_.push().value, value);
        } else {
            const Frame& frame = frames_.back();
            Node::relocate(items_[frame.base + frame.member].value, value);
        }
        return true;
    }

    bool open(ZuJsonType type) {
        if (frames_.size() >= static_cast<std::size_t>(ZU_JSON_MAX_DEPTH)) {
            tooDeep_ = true;
            return false;
        }
        frames_.emplace_back(type, items_.size());
        return true;
    }

    // Moves the items of the innermost open container into a block of its own.
    bool close() {
        const Frame& frame = frames_.back();
        const std::size_t count = items_.size() - frame.base;
        ZuJson container;
        Node::setContainer(container, frame.type, count, arena_);
        Node::Container* block = Node::container(container);
        // The stack's items are given up with the frame, so their bytes simply move.
        if (frame.type == JSON_OBJECT_TYPE && count > 0) {
            std::memcpy(static_cast<void*>(block->members()),
                        static_cast<const void*>(&items_[frame.base]), count * sizeof(Node::Member));
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                std::memcpy(static_cast<void*>(&block->elements()[i]),
                            static_cast<const void*>(&items_[frame.base + i].value), sizeof(ZuJson));
            }
        }
        block->size = count;
        items_.truncate(frame.base);
        frames_.pop_back();
        return place(container);
    }

    // A repeated key keeps the position of its first appearance and takes the new value
    // (the old one's blocks stay in the arena).
    void selectMember(std::wstring_view key) {
        Frame& frame = frames_.back();
        std::size_t position = findMember(frame, key);
        if (position == kNoMember) {
            Node::setText(items_.push().key, key, arena_);
            position = items_.size() - 1 - frame.base;
            indexMember(frame);
        } else {
            Node::setScalar(items_[frame.base + position].value, JSON_NULL_TYPE);
        }
        frame.member = position;
    }

    std::size_t findMember(const Frame& frame, std::wstring_view key) const {
        if (frame.index) {
            const auto found = frame.index->find(std::wstring(key));
            return found == frame.index->end() ? kNoMember : found->second;
        }
        for (std::size_t i = frame.base; i < items_.size(); ++i) {
            const std::wstring_view name = Node::chars(items_[i].key);
            // Most keys differ in length or in their first character: no call for those.
            if (name.size() == key.size() && (key.empty() || name[0] == key[0]) && name == key) {
                return i - frame.base;
            }
        }
        return kNoMember;
    }

    // Enters the last member into the key index, building the index once the object has
    // grown large enough to need one.
    void indexMember(Frame& frame) {
        const std::size_t count = items_.size() - frame.base;
        if (count < kIndexedObjectSize) {
            return;
        }
        if (!frame.index) {
            frame.index = std::make_unique<KeyIndex>();
            for (std::size_t i = 0; i < count; ++i) {
                frame.index->emplace(Node::chars(items_[frame.base + i].key), i);
            }
        } else {
            frame.index->emplace(Node::chars(items_[items_.size() - 1].key), count - 1);
        }
    }

    const wchar_t* const* position_;
    Node::Arena* arena_;
    ZuJson root_;
    ItemStack items_;
    std::vector<Frame> frames_;
    bool tooDeep_ = false;
};

template <unsigned Flags, typename Stream>
int runReader(Stream& stream, const wchar_t* const* position, std::size_t characters,
              ZuJson& value, rapidjson::ParseErrorCode& error) {
    TreeBuilder builder(position, characters);
    rapidjson::GenericReader<WideEncoding, WideEncoding> reader;
    rapidjson::ParseResult result;
    try {
        result = reader.Parse<Flags>(stream, builder);
    } catch (const zuheap::RapidJsonCheckFailed&) {
        error = rapidjson::kParseErrorTermination;
        return ZU_JSON_E_SYNTAX;
    }
    error = result.Code();
    if (result.IsError()) {
        return builder.tooDeep() ? ZU_JSON_E_DEPTH : ZU_JSON_E_SYNTAX;
    }
    value = builder.take();
    return ZU_JSON_OK;
}

// Parses a private copy of the text, which the reader overwrites as it goes.
int parseCopy(std::wstring& text, ZuJson& value) {
    rapidjson::GenericInsituStringStream<WideEncoding> stream(text.data());
    rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
    return runReader<kCopyParseFlags>(stream, nullptr, text.size(), value, error);
}

// Parses the text where it lies; see kCopyParseFlags for the texts read a second time.
int parseText(const wchar_t* text, std::size_t length, ZuJson& value) {
    rapidjson::GenericStringStream<WideEncoding> stream(text);
    rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
    const int rc = runReader<kParseFlags>(stream, &stream.src_, length, value, error);
    if (error != rapidjson::kParseErrorNumberTooBig) {
        return rc;
    }
    std::wstring copy(text, length);
    return parseCopy(copy, value);
}

int parseWide(const wchar_t* text, ZuJson& value) {
    if (text == nullptr) {
        return ZU_JSON_E_NULL_TEXT;
    }
    std::size_t length = 0;
    if (!isWideText(text, length)) {
        return ZU_JSON_E_ENCODING;
    }
    return parseText(text, length, value);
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
    return parseText(wide.c_str(), wide.size(), value);
}

// The result is stored only once parsing is over, so out may hold the text being parsed.
int storeParsed(int rc, ZuJson&& parsed, ZuJson& out) {
    out = rc == ZU_JSON_OK ? std::move(parsed) : ZuJson();
    return rc;
}

// ---------------------------------------------------------------------------------------
// Text out: the layouts

constexpr std::size_t kFirstOutputChars = 256;
constexpr std::size_t kLargestChunkChars = std::size_t(1) << 14;

// The layouts (as RapidJSON's Writer and PrettyWriter make them with their defaults, and
// reals in their shortest form by RapidJSON's dtoa).
constexpr std::size_t kIndentChars = 4;     // per level of the indented layout
constexpr std::size_t kMemberMarkChars = 2;  // ": " between key and value, indented
constexpr std::size_t kNullChars = 4;        // null
constexpr std::size_t kTrueChars = 4;
constexpr std::size_t kFalseChars = 5;
constexpr std::size_t kShortEscapeChars = 2;  // \" \\ \b \f \n \r \t
constexpr std::size_t kLongEscapeChars = 6;   // \u00XX
constexpr std::size_t kRealChars = 32;        // more than dtoa writes for any double
constexpr std::size_t kIntegerChars = 20;     // -9223372036854775808

// ---------------------------------------------------------------------------------------
// Measuring the text, so that it is written into one buffer of its size: nothing is copied
// afterwards, and no memory beyond the result is taken (and touched) while it is written.

std::size_t integerLength(std::int64_t value) {
    std::size_t length = value < 0 ? 2 : 1;  // the sign, and the last digit
    // Divided as a negative number, whose range reaches one further.
    for (std::int64_t rest = value < 0 ? value : -value; rest <= -10; rest /= 10) {
        ++length;
    }
    return length;
}

std::size_t realLength(double value) {
    if (!std::isfinite(value)) {
        return kNullChars;
    }
    char digits[kRealChars];
    return static_cast<std::size_t>(rapidjson::internal::dtoa(value, digits) - digits);
}

// The escape of a character that a JSON string cannot hold as it stands: a short one for
// the quote, the backslash and five control characters, \u00XX for the other controls.
wchar_t shortEscape(wchar_t c) {
    switch (c) {
    case L'"': return L'"';
    case L'\\': return L'\\';
    case L'\b': return L'b';
    case L'\f': return L'f';
    case L'\n': return L'n';
    case L'\r': return L'r';
    case L'\t': return L't';
    default: return 0;
    }
}

bool needsEscape(wchar_t c) {
    return static_cast<std::uint32_t>(c) < 0x20 || c == L'"' || c == L'\\';
}

// A string with its quotes, escaped as the writers escape it.
std::size_t quotedLength(std::wstring_view text) {
    std::size_t length = 2 + text.size();
    for (const wchar_t c : text) {
        if (needsEscape(c)) {
            length += (shortEscape(c) != 0 ? kShortEscapeChars : kLongEscapeChars) - 1;
        }
    }
    return length;
}

std::size_t scalarLength(const ZuJson& value) {
    switch (Node::type(value)) {
    case JSON_INT_TYPE:
        return integerLength(Node::integer(value));
    case JSON_STRING_TYPE:
        return quotedLength(Node::chars(value));
    case JSON_BOOL_TYPE:
        return Node::boolean(value) ? kTrueChars : kFalseChars;
    case JSON_REAL_TYPE:
        return realLength(Node::real(value));
    default:
        return kNullChars;
    }
}

// The brackets, separators and (indented) line breaks of a container with `count` items
// at `level` (1 for the root's items), keys and values not included.
std::size_t frameLength(std::size_t count, bool object, bool pretty, std::size_t level) {
    if (count == 0) {
        return 2;
    }
    const std::size_t separators = count - 1;
    if (!pretty) {
        return 2 + separators + (object ? count : 0);
    }
    const std::size_t lines = count * (1 + kIndentChars * level) + 1 + kIndentChars * (level - 1);
    return 2 + separators + lines + (object ? count * kMemberMarkChars : 0);
}

std::size_t measuredLength(const ZuJson& root, bool pretty) {
    struct Pending {
        const ZuJson* value;
        std::size_t level;  // of its items
    };
    std::size_t length = 0;
    std::vector<Pending> pending{Pending{&root, 1}};
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        if (!Node::isContainer(*next.value)) {
            length += scalarLength(*next.value);
            continue;
        }
        const Node::Container* block = Node::container(*next.value);
        const bool object = Node::type(*next.value) == JSON_OBJECT_TYPE;
        length += frameLength(block->size, object, pretty, next.level);
        for (std::size_t i = 0; i < block->size; ++i) {
            const ZuJson& item = object ? block->members()[i].value : block->elements()[i];
            if (object) {
                length += quotedLength(Node::chars(block->members()[i].key));
            }
            if (Node::isContainer(item)) {
                pending.push_back(Pending{&item, next.level + 1});
            } else {
                length += scalarLength(item);
            }
        }
    }
    return length;
}

// ---------------------------------------------------------------------------------------
// Writing the tree as text

// Where the writers put their characters: first into the result's own buffer, of the
// measured length, and only should the measure fall short, on into a run of chunks that
// are never moved, which the result then takes after the first buffer's characters.
// Chunks are plain operator new memory.
class ChunkStorage {
public:
    // Room for at least `count` characters, from the returned position up to `end`; `at`
    // is where the writing in the last chunk stopped.
    wchar_t* grow(wchar_t* at, std::size_t count, wchar_t*& end) {
        close(at);
        const std::size_t size =
            std::max({count, std::min(lastSize_ * 2, kLargestChunkChars), kFirstOutputChars});
        void* memory = ::operator new(size * sizeof(wchar_t));
        chunks_.push_back(Chunk{std::unique_ptr<wchar_t, Release>(static_cast<wchar_t*>(memory)), 0});
        lastSize_ = size;
        end = chunks_.back().chars.get() + size;
        return chunks_.back().chars.get();
    }
    bool empty() const { return chunks_.empty(); }
    // The characters written, the last chunk's ending at `at`.
    std::size_t finish(wchar_t* at) {
        close(at);
        return total_;
    }
    wchar_t* copyTo(wchar_t* next) const {
        for (const Chunk& chunk : chunks_) {
            next = std::copy(chunk.chars.get(), chunk.chars.get() + chunk.used, next);
        }
        return next;
    }

private:
    struct Release {
        void operator()(wchar_t* chars) const noexcept { ::operator delete(static_cast<void*>(chars)); }
    };
    struct Chunk {
        std::unique_ptr<wchar_t, Release> chars;
        std::size_t used;
    };

    void close(wchar_t* at) {
        if (!chunks_.empty()) {
            chunks_.back().used = static_cast<std::size_t>(at - chunks_.back().chars.get());
            total_ += chunks_.back().used;
        }
    }

    std::vector<Chunk> chunks_;
    std::size_t lastSize_ = 0;
    std::size_t total_ = 0;
};

// The output of the writer: characters one by one or in runs, each checked against the
// end of the room, so that a measure that fell short costs a copy, never an overrun.
class WideOutput {
public:
    using Ch = wchar_t;
    WideOutput(wchar_t* first, std::size_t size) : first_(first), at_(first), end_(first + size) {}

    // Called for every character: kept inline, with the rare spill out of line.
    __attribute__((always_inline)) void Put(wchar_t c) {
        if (__builtin_expect(at_ == end_, 0)) {
            at_ = spill();
        }
        *at_++ = c;
    }
    void append(const wchar_t* chars, std::size_t count) {
        if (static_cast<std::size_t>(end_ - at_) >= count) {
            at_ = std::copy(chars, chars + count, at_);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            Put(chars[i]);
        }
    }
    void putRun(wchar_t c, std::size_t count) {
        if (static_cast<std::size_t>(end_ - at_) >= count) {
            at_ = std::fill_n(at_, count, c);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            Put(c);
        }
    }
    void Flush() {}

    // Ends the writing: how many characters went into the first buffer, and how many after
    // it into chunks (copyOverflow hands those over).
    void finish(std::size_t& first, std::size_t& overflow) {
        first = overflow_.empty() ? static_cast<std::size_t>(at_ - first_) : firstUsed_;
        overflow = overflow_.empty() ? 0 : overflow_.finish(at_);
    }
    void copyOverflow(wchar_t* next) const { overflow_.copyTo(next); }

private:
    __attribute__((noinline)) wchar_t* spill() {
        if (overflow_.empty()) {
            firstUsed_ = static_cast<std::size_t>(at_ - first_);
        }
        return overflow_.grow(at_, 1, end_);
    }

    wchar_t* first_;
    wchar_t* at_;
    wchar_t* end_;
    std::size_t firstUsed_ = 0;
    ChunkStorage overflow_;
};

// Writes the tree in the compact or the indented layout (see frameLength), walking it
// with its own stack.
class TextWriter {
public:
    TextWriter(WideOutput& output, bool pretty) : output_(output), pretty_(pretty) {}

    void write(const ZuJson& root) {
        enter(root);
        while (!open_.empty()) {
            Frame& frame = open_.back();
            const Node::Container* block = frame.block;
            if (frame.next == block->size) {
                close(frame);
                open_.pop_back();
                continue;
            }
            const std::size_t index = frame.next++;
            itemPrefix(index);
            if (frame.object) {
                const Node::Member& member = block->members()[index];
                quoted(Node::chars(member.key));
                output_.append(pretty_ ? L": " : L":", pretty_ ? kMemberMarkChars : 1);
                enter(member.value);  // may move frame: not used after this
            } else {
                enter(block->elements()[index]);
            }
        }
    }

private:
    struct Frame {
        const Node::Container* block;
        bool object;
        std::size_t next;  // the next member or element to write
    };

    void enter(const ZuJson& value) {
        if (!Node::isContainer(value)) {
            scalar(value);
            return;
        }
        const bool object = Node::type(value) == JSON_OBJECT_TYPE;
        output_.Put(object ? L'{' : L'[');
        open_.push_back(Frame{Node::container(value), object, 0});
    }

    // The separator and, indented, the line break before an item.
    void itemPrefix(std::size_t index) {
        if (index > 0) {
            output_.Put(L',');
        }
        if (pretty_) {
            lineBreak(open_.size());
        }
    }

    void close(const Frame& frame) {
        if (pretty_ && frame.block->size > 0) {
            lineBreak(open_.size() - 1);
        }
        output_.Put(frame.object ? L'}' : L']');
    }

    void lineBreak(std::size_t level) {
        output_.Put(L'\n');
        output_.putRun(L' ', kIndentChars * level);
    }

    void scalar(const ZuJson& value) {
        switch (Node::type(value)) {
        case JSON_INT_TYPE:
            integer(Node::integer(value));
            break;
        case JSON_STRING_TYPE:
            quoted(Node::chars(value));
            break;
        case JSON_BOOL_TYPE:
            Node::boolean(value) ? output_.append(L"true", kTrueChars)
                                 : output_.append(L"false", kFalseChars);
            break;
        case JSON_REAL_TYPE:
            real(Node::real(value));
            break;
        default:
            output_.append(L"null", kNullChars);
            break;
        }
    }

    void integer(std::int64_t value) {
        wchar_t digits[kIntegerChars];
        wchar_t* at = digits + kIntegerChars;
        // Divided as a negative number, whose range reaches one further.
        std::int64_t rest = value < 0 ? value : -value;
        do {
            *--at = static_cast<wchar_t>(L'0' - rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (value < 0) {
            *--at = L'-';
        }
        output_.append(at, static_cast<std::size_t>(digits + kIntegerChars - at));
    }

    // JSON has no text for infinities and NaN; null keeps the output parseable.
    void real(double value) {
        if (!std::isfinite(value)) {
            output_.append(L"null", kNullChars);
            return;
        }
        char digits[kRealChars];
        const char* end = rapidjson::internal::dtoa(value, digits);
        for (const char* at = digits; at != end; ++at) {
            output_.Put(static_cast<wchar_t>(*at));
        }
    }

    // A string in quotes: runs of plain characters at once, escapes between them.
    void quoted(std::wstring_view text) {
        static constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";
        output_.Put(L'"');
        const wchar_t* run = text.data();
        const wchar_t* const end = text.data() + text.size();
        for (const wchar_t* at = run; at != end; ++at) {
            if (!needsEscape(*at)) {
                continue;
            }
            output_.append(run, static_cast<std::size_t>(at - run));
            run = at + 1;
            output_.Put(L'\\');
            const wchar_t escape = shortEscape(*at);
            if (escape != 0) {
                output_.Put(escape);
            } else {
                const auto code = static_cast<unsigned>(*at);
                const wchar_t hex[] = {L'u', L'0', L'0', kHexDigits[code >> 4], kHexDigits[code & 0xF]};
                output_.append(hex, kLongEscapeChars - 1);
            }
        }
        output_.append(run, static_cast<std::size_t>(end - run));
        output_.Put(L'"');
    }

    WideOutput& output_;
    const bool pretty_;
    std::vector<Frame> open_;
};

// Writes the text into the output's first buffer, and gives how many characters went
// there and how many beyond it (into the output's chunks).
void writeText(WideOutput& output, const ZuJson& root, bool pretty, std::size_t& first,
               std::size_t& overflow) {
    TextWriter(output, pretty).write(root);
    output.finish(first, overflow);
}

std::wstring stringOf(const ZuJson& root, bool pretty) {
    const std::size_t measured = measuredLength(root, pretty);
    std::wstring text;
    text.resize(measured);
    WideOutput output(text.data(), measured);
    std::size_t first = 0;
    std::size_t overflow = 0;
    writeText(output, root, pretty, first, overflow);
    text.resize(first + overflow);
    output.copyOverflow(text.data() + first);
    return text;
}

// A buffer of exactly the text's size (the size is part of toTextBuffer's contract).
wchar_t* bufferOf(const ZuJson& root, bool pretty) {
    const std::size_t measured = measuredLength(root, pretty);
    std::unique_ptr<wchar_t[]> text(new wchar_t[measured + 1]);
    WideOutput output(text.get(), measured);
    std::size_t first = 0;
    std::size_t overflow = 0;
    writeText(output, root, pretty, first, overflow);
    if (overflow > 0 || first != measured) {
        std::unique_ptr<wchar_t[]> exact(new wchar_t[first + overflow + 1]);
        std::copy(text.get(), text.get() + first, exact.get());
        output.copyOverflow(exact.get() + first);
        text = std::move(exact);
    }
    text[first + overflow] = L'\0';
    return text.release();
}

}  // namespace

std::wstring ZuJson::toString() const {
    return stringOf(*this, false);
}

std::wstring ZuJson::toPrettyString() const {
    return stringOf(*this, true);
}

wchar_t* ZuJson::toTextBuffer(bool pretty) const {
    return bufferOf(*this, pretty);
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
