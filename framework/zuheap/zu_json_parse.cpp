// JSON text into ZuJson (ZuJsonFactory): RapidJSON's reader, with its checks made to throw,
// drives a builder that makes the tree in an arena of its own; a text whose numbers the
// direct reading refuses is read a second time from a copy.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zu/zu_json.h"
#include "zu_json_node.h"
#include "zu_json_number.h"
#include "zu_json_rapidjson.h"
#include "zu_text_utf8.h"

using Node = ZuJson::Node;
using zuheap::numberLength;
using zuheap::toDouble;
using zuheap::toInt64;

[[noreturn]] void zuheap::rapidJsonCheckFailed() {
    throw RapidJsonCheckFailed();
}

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
    rapidjson::GenericReader<WideEncoding, WideEncoding, zu_text::RapidJsonAllocator> reader;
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

}  // namespace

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
