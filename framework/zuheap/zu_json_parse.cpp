// JSON text into ZuJson (ZuJsonFactory): RapidJSON's reader, with its checks made to throw,
// drives a builder that makes the tree in an arena of its own; a text whose numbers the
// direct reading refuses is read a second time from a copy. Wide text and UTF-8 are read
// alike, each in its own characters; the tree keeps its strings as UTF-8 (zu_json_text.h).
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
#include "zu_json_arena.h"
#include "zu_json_node.h"
#include "zu_json_number.h"
#include "zu_json_rapidjson.h"
#include "zu_json_stack.h"
#include "zu_json_text.h"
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
using Utf8Encoding = rapidjson::UTF8<char>;

// The reader never recurses (iterative). It reads the caller's text where it lies and
// hands each string over in a buffer of the parse's own (the reader's in-place mode, with
// a stream that writes elsewhere than it reads: NarrowingStream). Numbers are converted here
// from their text (the reader's own conversion may be off by a few units in the last
// place), which the reader still points at while it reports a number.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag;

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

// A text of at most this many characters, most of the framework's answers, is parsed with
// buffers on the stack: its decoded strings, and its tree's first chunk, from which the
// tree is copied into an arena of its size. So a short text costs one allocation for its
// tree and one for the reader's own stack.
constexpr std::size_t kShortText = 256;
constexpr std::size_t kShortTreeBytes = 12 * kShortText;

// ---------------------------------------------------------------------------------------
// Preparing the text for RapidJSON

// Whether a wide text holds only code points. Characters are taken as they stand,
// unpaired surrogates included; only values that are no Unicode code point at all are
// refused (RapidJSON's own check lets negative ones pass). A text that parses holds none
// (NarrowingStream sees every character of its strings, and the reader refuses any other
// character beyond ASCII), so the text is looked at only when its parse failed.
bool isWideText(const wchar_t* text, std::size_t length) {
    // One pass of four characters a vector, without a branch, rather than a test each.
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::uint32_t);
    Lanes outside{};
    std::size_t i = 0;
    for (; length - i >= kLanes; i += kLanes) {
        Lanes units;
        std::memcpy(&units, text + i, sizeof units);
        outside |= (Lanes)(units > kLastCodePoint);
    }
    std::uint32_t any = outside[0] | outside[1] | outside[2] | outside[3];
    for (; i < length; ++i) {
        any |= static_cast<std::uint32_t>(static_cast<std::uint32_t>(text[i]) > kLastCodePoint);
    }
    return any == 0;
}

// The strings of one parse, as the reader decodes them: each in the tree's text (UTF-8),
// in one buffer that each string fills from its start again, since the builder has taken
// the one before. The buffer has room for the text's characters in the most bytes each
// takes, and a NUL (no decoded string takes more: an escape is longer in the text than
// its bytes), so no write needs a check, and for an inline text's bytes read at once (a check of RapidJSON's
// own stack on every character costs as much as the rest of the parse).
template <typename Ch>
struct DecodedStrings {
    // UTF-8 is copied as it stands; a code point takes four bytes at the most, and a wide
    // value that is no code point is not written (its string is refused).
    static constexpr std::size_t kMostBytesPerChar = sizeof(Ch) == 1 ? 1 : 4;
    static constexpr std::size_t kLocalBytes = kMostBytesPerChar * kShortText + 1;
    explicit DecodedStrings(std::size_t characters)
        : heap(characters > kShortText ? new char[kMostBytesPerChar * characters + 1 + ZuJson::Node::kInlineBytes]
                                       : nullptr),
          start(heap ? heap.get() : local) {}
    DecodedStrings(const DecodedStrings&) = delete;
    DecodedStrings& operator=(const DecodedStrings&) = delete;

    char local[kLocalBytes];  // a short text's strings: no allocation
    std::unique_ptr<char[]> heap;
    char* const start;
    const char* end = nullptr;  // the last string's end, its NUL included
    std::size_t special = 0;    // its characters that are not plain (Node::kPlainText)
    bool outside = false;       // a string held a value that is no code point
};

// What a byte of UTF-8, or a character below 0x80, counts towards DecodedStrings::special:
// one for every byte or character that plain text may not hold.
struct NotPlain {
    unsigned char count[256];
    constexpr NotPlain() : count() {
        for (unsigned c = 0; c < 256; ++c) {
            count[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
        }
    }
};
constexpr NotPlain kNotPlain;

// The caller's text, read where it lies, with the strings that the reader decodes put
// into DecodedStrings as the tree's text: the reader's in-place mode, with writes that go
// elsewhere than the text. The reader takes a decoded string by the pointer PutBegin gave
// and the count PutEnd gave; the builder takes it from DecodedStrings instead (the
// pointer stands for the string's start only).
template <typename CharType>
class NarrowingStream {
public:
    using Ch = CharType;
    NarrowingStream(const Ch* text, DecodedStrings<Ch>& strings) : src_(text), head_(text), strings_(&strings) {}

    Ch Peek() const { return *src_; }
    Ch Take() { return *src_++; }
    std::size_t Tell() const { return static_cast<std::size_t>(src_ - head_); }

    Ch* PutBegin() {
        out_ = strings_->start;
        special_ = 0;
        return const_cast<Ch*>(head_);
    }
    void Put(Ch c) {
        if constexpr (sizeof(Ch) == 1) {
            *out_++ = c;
            special_ += kNotPlain.count[static_cast<unsigned char>(c)];
        } else {
            const auto value = static_cast<std::uint32_t>(c);
            if (value < 0x80) {
                *out_++ = static_cast<char>(value);
                special_ += kNotPlain.count[value];
            } else if (value <= kLastCodePoint) {
                out_ = zuheap::encodeTreeChar(value, out_);
                ++special_;
            } else {
                // No code point: its string is refused where it ends, so its bytes are not
                // kept, and the buffer, which has room for code points, is not overrun.
                ++special_;
                strings_->outside = true;
            }
        }
    }
    std::size_t PutEnd(Ch*) {
        strings_->end = out_;
        strings_->special = special_;
        return static_cast<std::size_t>(out_ - strings_->start);
    }
    void Flush() {}

    const Ch* src_;  // where the reader stands (the name RapidJSON's own streams use)

private:
    const Ch* head_;
    DecodedStrings<Ch>* strings_;
    char* out_ = nullptr;
    std::size_t special_ = 0;
};

}  // namespace

// The reader works on a copy of the stream and writes it back after each string and
// number, as for RapidJSON's own string streams; so the stream given to the reader still
// points at a number's first character while the number is reported.
namespace rapidjson {
template <typename CharType>
struct StreamTraits<NarrowingStream<CharType>> {
    enum { copyOptimization = 1 };
};
}  // namespace rapidjson

namespace {

// ---------------------------------------------------------------------------------------
// Building the tree from the reader's events

// Open arrays and objects collect their items here. The values lie in the parse's arena
// (or hold nothing of their own), so they are moved by copying their bytes, never by
// ZuJson's own moves (which would copy a value out of its arena), and are not destroyed:
// the arena goes as a whole.
class ItemStack {
public:
    ItemStack() = default;
    ~ItemStack() {
        if (items_ != local()) {
            ::operator delete(static_cast<void*>(items_));
        }
    }
    ItemStack(const ItemStack&) = delete;
    ItemStack& operator=(const ItemStack&) = delete;

    std::size_t size() const { return size_; }
    Node::Member& operator[](std::size_t index) { return items_[index]; }
    const Node::Member& operator[](std::size_t index) const { return items_[index]; }
    // A new item, its key and value empty.
    Node::Member& push() {
        if (size_ == capacity_) {
            grow();
        }
        Node::Member& item = items_[size_++];
        Node::setScalar(item.key, JSON_NULL_TYPE);
        Node::setScalar(item.value, JSON_NULL_TYPE);
        return item;
    }
    void truncate(std::size_t size) { size_ = size; }

private:
    // The first items, as many as a short text's open containers usually hold, lie in
    // the stack itself.
    static constexpr std::size_t kLocalItems = 16;

    Node::Member* local() { return reinterpret_cast<Node::Member*>(local_); }

    void grow() {
        const std::size_t capacity = capacity_ * 2;
        void* bigger = ::operator new(capacity * sizeof(Node::Member));
        std::memcpy(bigger, static_cast<const void*>(items_), size_ * sizeof(Node::Member));
        if (items_ != local()) {
            ::operator delete(static_cast<void*>(items_));
        }
        items_ = static_cast<Node::Member*>(bigger);
        capacity_ = capacity;
    }

    alignas(Node::Member) unsigned char local_[kLocalItems * sizeof(Node::Member)];
    Node::Member* items_ = local();
    std::size_t size_ = 0;
    std::size_t capacity_ = kLocalItems;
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

// The RapidJSON encoding of each kind of text the parser reads.
template <typename Ch>
struct TextEncoding;
template <>
struct TextEncoding<wchar_t> {
    using Type = WideEncoding;
};
template <>
struct TextEncoding<char> {
    using Type = Utf8Encoding;
};

// Whether a key may have been seen before in an object: one bit of 64 for each key, so
// that the keys of most objects, which are all different, are not compared with each
// other at all.
std::uint64_t keyBit(std::string_view key) {
    const auto first = static_cast<unsigned char>(key.empty() ? 0 : key.front());
    const auto last = static_cast<unsigned char>(key.empty() ? 0 : key.back());
    const std::uint32_t hash = static_cast<std::uint32_t>(key.size()) * 0x9E3779B1u +
                               first * 0x85EBCA77u + last * 0xC2B2AE3Du;
    return std::uint64_t(1) << (hash >> 26);
}

// Receives the reader's events and builds the tree in an arena of its own, which the root
// takes over when the text is done (take). A closed array or object gets a block of
// exactly its size. Strings arrive in the text's characters (Ch: wide or UTF-8) and are
// kept as the tree's text. Numbers are converted from their text: read from the caller's
// text (where the reader still points at the number's start), or handed over by the
// reader.
template <typename Ch>
class TreeBuilder : public rapidjson::BaseReaderHandler<typename TextEncoding<Ch>::Type, TreeBuilder<Ch>> {
public:
    // position: where the reader stands in the caller's text, or null when it hands
    // numbers over as text. strings: where a NarrowingStream puts the strings, or null
    // when they come in the text's characters.
    TreeBuilder(const Ch* const* position, std::size_t characters, const DecodedStrings<Ch>* strings)
        : position_(position),
          arena_(characters <= kShortText ? Node::initArena(shortArena_, shortChunk_, sizeof shortChunk_)
                                          : Node::newArena(firstChunkBytes(characters))),
          strings_(strings) {}
    ~TreeBuilder() {
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            delete frames_[i].index;
        }
        if (arena_ != nullptr) {
            Node::setScalar(root_, JSON_NULL_TYPE);  // its blocks go with the arena
            releaseArena();
        }
    }
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    bool Null() {
        slot();
        return true;
    }
    bool Bool(bool flag) {
        ZuJson& value = slot();
        Node::setScalar(value, JSON_BOOL_TYPE);
        Node::store(value, flag);
        return true;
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
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool) {
        return number(text, length, isIntegralText(text, length));
    }
    bool String(const Ch* text, rapidjson::SizeType length, bool) {
        if (refused()) {
            return false;
        }
        setString(slot(), text, length);
        return true;
    }
    bool StartObject() { return open(JSON_OBJECT_TYPE); }
    bool Key(const Ch* text, rapidjson::SizeType length, bool) {
        if (refused()) {
            return false;
        }
        selectMember(text, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JSON_ARRAY_TYPE); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool tooDeep() const { return tooDeep_; }

    // The parsed value, owning an arena of its own when it is an array or object: the one
    // it was built in, or one of its size. A tree built on the stack is always moved.
    ZuJson take() {
        ZuJson result;
        if (!Node::isContainer(root_)) {
            Node::copy(root_, result);  // a string's block goes to the heap
            return result;
        }
        const bool onStack = arena_ == &shortArena_;
        Node::Arena* own = Node::fitted(root_, arena_, onStack ? shortChunk_ : Node::arenaStart(arena_), onStack);
        if (own == nullptr) {
            Node::copy(root_, result);  // built in more than the stack's chunk
            return result;
        }
        if (own != arena_) {
            releaseArena();
        }
        arena_ = nullptr;
        Node::adopt(root_, own);
        Node::relocate(result, root_);
        return result;
    }

private:
    // An object or array still open in the text.
    using KeyIndex = std::unordered_map<std::string, std::size_t>;  // key -> item
    struct Frame {
        ZuJsonType type;
        std::size_t base;         // its first item on the stack
        std::size_t member;       // objects: the item the next value belongs to
        std::uint64_t keyBits;    // objects: keyBit of every key so far
        KeyIndex* index;          // objects of kIndexedObjectSize members or more; owned
    };

    void releaseArena() {
        if (arena_ == &shortArena_) {
            Node::releaseChunks(arena_);
        } else {
            Node::freeArena(arena_);
        }
    }

    static constexpr std::size_t kNoMember = std::numeric_limits<std::size_t>::max();

    // A string that held a value that is no code point stops the parse (the caller then
    // tells the text's fault).
    bool refused() const { return strings_ != nullptr && strings_->outside; }

    static bool isIntegralText(const Ch* text, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] == '.' || text[i] == 'e' || text[i] == 'E') {
                return false;
            }
        }
        return true;
    }

    void setString(ZuJson& value, const Ch* text, std::size_t length) {
        if (strings_ != nullptr) {
            // The NUL that ends it counts as one character that is not plain. The buffer
            // holds more than an inline text's bytes, so a short one is copied at once.
            const char* start = strings_->start;
            const std::size_t size = static_cast<std::size_t>(strings_->end - start) - 1;
            if (size <= Node::kInlineBytes) {
                Node::setShortText(value, start, size, strings_->special == 1);
            } else {
                Node::setTextKnown(value, std::string_view(start, size), strings_->special == 1, arena_);
            }
        } else if constexpr (sizeof(Ch) == 1) {
            Node::setText(value, std::string_view(text, length), arena_);
        } else {
            Node::setWideText(value, text, length, arena_);
        }
    }

    bool placeInteger(std::int64_t integer) {
        ZuJson& value = slot();
        Node::setScalar(value, JSON_INT_TYPE);
        Node::store(value, integer);
        return true;
    }

    bool numberAtPosition() {
        bool integral = true;
        const Ch* text = *position_;
        const std::size_t length = numberLength(text, integral);
        return number(text, length, integral);
    }

    bool number(const Ch* text, std::size_t length, bool integral) {
        std::int64_t integer = 0;
        if (integral && toInt64(text, length, integer)) {
            return placeInteger(integer);
        }
        const double real = toDouble(text, length);
        if (std::isinf(real)) {
            return false;  // beyond the range of a real: refused like RapidJSON's own check
        }
        ZuJson& value = slot();
        Node::setScalar(value, JSON_REAL_TYPE);
        Node::store(value, real);
        return true;
    }

    // Where the next value belongs, empty: the root, a new element or the selected member
    // of the innermost open object. Values are made there, not moved there.
    ZuJson& slot() {
        if (frames_.empty()) {
            return root_;
        }
        const Frame& frame = frames_.back();
        if (frame.type == JSON_ARRAY_TYPE) {
            return items_.push().value;
        }
        return items_[frame.base + frame.member].value;
    }

    bool open(ZuJsonType type) {
        if (frames_.size() >= static_cast<std::size_t>(ZU_JSON_MAX_DEPTH)) {
            tooDeep_ = true;
            return false;
        }
        frames_.push_back(Frame{type, items_.size(), 0, 0, nullptr});
        return true;
    }

    // Moves the items of the innermost open container into a block of its own.
    bool close() {
        const Frame& frame = frames_.back();
        const ZuJsonType type = frame.type;
        const std::size_t count = items_.size() - frame.base;
        Node::Container* block = Node::newContainerBlock(type, count, arena_);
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
        delete frame.index;
        frames_.pop_back();
        Node::setContainerBlock(slot(), type, block, arena_);
        return true;
    }

    // The key becomes a new member, made in its place; a repeated key keeps the position of
    // its first appearance and takes the new value (the old one's blocks, and those of the
    // repeated key, stay in the arena).
    void selectMember(const Ch* text, std::size_t length) {
        Frame& frame = frames_.back();
        Node::Member& item = items_.push();
        setString(item.key, text, length);
        const std::string_view key = Node::chars(item.key);
        const std::uint64_t bit = keyBit(key);
        const std::size_t earlier = (frame.keyBits & bit) != 0 ? findMember(frame, key) : kNoMember;
        if (earlier != kNoMember) {
            items_.truncate(items_.size() - 1);
            Node::setScalar(items_[frame.base + earlier].value, JSON_NULL_TYPE);
            frame.member = earlier;
            return;
        }
        frame.member = items_.size() - 1 - frame.base;
        frame.keyBits |= bit;
        indexMember(frame);
    }

    // An earlier member of that key (the last item, just made, is the key looked for).
    std::size_t findMember(const Frame& frame, std::string_view key) const {
        if (frame.index) {
            const auto found = frame.index->find(std::string(key));
            return found == frame.index->end() ? kNoMember : found->second;
        }
        for (std::size_t i = frame.base; i + 1 < items_.size(); ++i) {
            if (Node::chars(items_[i].key) == key) {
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
        if (frame.index == nullptr) {
            frame.index = new KeyIndex();
            for (std::size_t i = 0; i < count; ++i) {
                frame.index->emplace(Node::chars(items_[frame.base + i].key), i);
            }
        } else {
            frame.index->emplace(Node::chars(items_[items_.size() - 1].key), count - 1);
        }
    }

    const Ch* const* position_;
    Node::Arena shortArena_;
    alignas(16) unsigned char shortChunk_[kShortTreeBytes];
    Node::Arena* arena_;
    ZuJson root_;
    ItemStack items_;
    zuheap::SmallStack<Frame, 8> frames_;
    const DecodedStrings<Ch>* const strings_;
    bool tooDeep_ = false;
};

template <unsigned Flags, typename Stream, typename Ch>
int runReader(Stream& stream, const Ch* const* position, std::size_t characters,
              const DecodedStrings<Ch>* strings, ZuJson& value, rapidjson::ParseErrorCode& error) {
    using Encoding = typename TextEncoding<Ch>::Type;
    TreeBuilder<Ch> builder(position, characters, strings);
    rapidjson::GenericReader<Encoding, Encoding, zu_text::RapidJsonAllocator> reader;
    rapidjson::ParseResult result;
    try {
        result = reader.template Parse<Flags>(stream, builder);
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
template <typename Ch>
int parseCopy(std::basic_string<Ch>& text, ZuJson& value) {
    rapidjson::GenericInsituStringStream<typename TextEncoding<Ch>::Type> stream(text.data());
    rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
    return runReader<kCopyParseFlags>(stream, static_cast<const Ch* const*>(nullptr), text.size(),
                                      static_cast<const DecodedStrings<Ch>*>(nullptr), value, error);
}

// Whether the text's characters may be parsed: any UTF-8 that parseUtf8 let through, and
// wide text of code points only.
bool hasOnlyCodePoints(const char*, std::size_t) {
    return true;
}
bool hasOnlyCodePoints(const wchar_t* text, std::size_t length) {
    return isWideText(text, length);
}

// Parses the text where it lies; see kCopyParseFlags for the texts read a second time. A
// text that does not parse, or is to be read a second time, is first looked at for
// characters that are no code points, a fault of its own.
template <typename Ch>
int parseText(const Ch* text, std::size_t length, ZuJson& value) {
    DecodedStrings<Ch> strings(length);
    NarrowingStream<Ch> stream(text, strings);
    rapidjson::ParseErrorCode error = rapidjson::kParseErrorNone;
    const int rc = runReader<kParseFlags>(stream, &stream.src_, length, &strings, value, error);
    if (rc != ZU_JSON_OK && !hasOnlyCodePoints(text, length)) {
        return ZU_JSON_E_ENCODING;
    }
    if (error != rapidjson::kParseErrorNumberTooBig) {
        return rc;
    }
    std::basic_string<Ch> copy(text, length);
    return parseCopy(copy, value);
}

int parseWide(const wchar_t* text, ZuJson& value) {
    if (text == nullptr) {
        return ZU_JSON_E_NULL_TEXT;
    }
    return parseText(text, std::wcslen(text), value);
}

// UTF-8 is read as it stands, once it has proved well formed (RapidJSON's own check reads
// past the end of a text that stops inside a sequence): the tree's text is that UTF-8.
int parseUtf8(const std::string& text, ZuJson& value) {
    if (!zu_text::isUtf8(text)) {
        return ZU_JSON_E_ENCODING;
    }
    // The reader stops at a NUL; whatever follows one would be trailing garbage.
    if (text.find('\0') != std::string::npos) {
        return ZU_JSON_E_SYNTAX;
    }
    return parseText(text.c_str(), text.size(), value);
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
