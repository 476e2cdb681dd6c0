// ZuJson into JSON text: the compact and indented writers, which measure the text and then
// write it into a result of that size, both walking the tree with their own loops.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zu/zu_json.h"
#include "zu_json_node.h"
#include "zu_json_rapidjson.h"
#include "zu_json_stack.h"
#include "zu_json_text.h"
#include "zu_text_ascii.h"

using Node = ZuJson::Node;

namespace {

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
wchar_t shortEscape(unsigned char c) {
    switch (c) {
    case '"': return L'"';
    case '\\': return L'\\';
    case '\b': return L'b';
    case '\f': return L'f';
    case '\n': return L'n';
    case '\r': return L'r';
    case '\t': return L't';
    default: return 0;
    }
}

// What each byte of the tree's text adds to the wide characters of its string's text
// beyond one: a continuation byte none (-1), an escape its extra characters, every other
// byte nothing.
struct ByteExtras {
    signed char extra[256];
    constexpr ByteExtras() : extra() {
        for (unsigned c = 0; c < 0x20; ++c) {
            extra[c] = static_cast<signed char>(kLongEscapeChars - 1);
        }
        for (unsigned c : {unsigned('"'), unsigned('\\'), unsigned('\b'), unsigned('\f'), unsigned('\n'),
                           unsigned('\r'), unsigned('\t')}) {
            extra[c] = static_cast<signed char>(kShortEscapeChars - 1);
        }
        for (unsigned c = 0x80; c < 0xC0; ++c) {
            extra[c] = -1;
        }
    }
};
constexpr ByteExtras kByteExtras;

std::ptrdiff_t extrasOf(const unsigned char* bytes, std::size_t count) {
    std::ptrdiff_t extra = 0;
    for (std::size_t i = 0; i < count; ++i) {
        extra += kByteExtras.extra[bytes[i]];
    }
    return extra;
}

// A string with its quotes, escaped as the writers escape it, in wide characters. Blocks
// of sixteen plain ASCII bytes are one character each, without a look at each byte.
std::size_t quotedLength(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::ptrdiff_t extra = 0;
    std::size_t i = 0;
    for (; size - i >= zu_text::kAsciiBlock; i += zu_text::kAsciiBlock) {
        if (zu_text::jsonSpecialBytes(reinterpret_cast<const char*>(bytes + i)) != 0) {
            extra += extrasOf(bytes + i, zu_text::kAsciiBlock);
        }
    }
    extra += extrasOf(bytes + i, size - i);
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(2 + size) + extra);
}

// A string value or key: plain text (Node::kPlainText) is its bytes, unlooked at.
std::size_t quotedLength(const ZuJson& string) {
    return Node::plainText(string) ? 2 + Node::chars(string).size() : quotedLength(Node::chars(string));
}

std::size_t scalarLength(const ZuJson& value) {
    switch (Node::type(value)) {
    case JSON_INT_TYPE:
        return integerLength(Node::integer(value));
    case JSON_STRING_TYPE:
        return quotedLength(value);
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
    zuheap::SmallStack<Pending> pending;
    pending.push_back(Pending{&root, 1});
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
                length += quotedLength(block->members()[i].key);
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
    // The plain text of a string (Node::kPlainText), from where sixteen bytes may be read:
    // sixteen bytes at a time where there is room, the last sixteen overlapping those
    // before (each byte is one character), or, for a shorter text, sixteen at once.
    void appendPlain(const char* bytes, std::size_t count) {
        constexpr std::size_t kBlock = zu_text::kAsciiBlock;
        if (static_cast<std::size_t>(end_ - at_) < std::max(count, kBlock)) {
            appendAscii(reinterpret_cast<const unsigned char*>(bytes), count);
            return;
        }
        if (count < kBlock) {
            zu_text::widenAsciiBlock(bytes, at_);
        } else {
            for (std::size_t i = 0; count - i > kBlock; i += kBlock) {
                zu_text::widenAsciiBlock(bytes + i, at_ + i);
            }
            zu_text::widenAsciiBlock(bytes + count - kBlock, at_ + count - kBlock);
        }
        at_ += count;
    }
    // ASCII bytes as wide characters, sixteen at a time where there is room.
    void appendAscii(const unsigned char* bytes, std::size_t count) {
        if (static_cast<std::size_t>(end_ - at_) < count) {
            for (std::size_t i = 0; i < count; ++i) {
                Put(static_cast<wchar_t>(bytes[i]));
            }
            return;
        }
        std::size_t i = 0;
        for (; count - i >= zu_text::kAsciiBlock; i += zu_text::kAsciiBlock) {
            zu_text::widenAsciiBlock(reinterpret_cast<const char*>(bytes + i), at_ + i);
        }
        for (; i < count; ++i) {
            at_[i] = static_cast<wchar_t>(bytes[i]);
        }
        at_ += count;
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
                quoted(member.key);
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
            quoted(value);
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

    // A string value or key in quotes. Plain text is copied unlooked at: sixteen bytes may
    // be read from where it starts, an inline text's in the value itself, a block's of 13
    // bytes or more in the block (blocks are multiples of eight: zu_json_arena.cpp).
    void quoted(const ZuJson& string) {
        if (!Node::plainText(string)) {
            quoted(Node::chars(string));
            return;
        }
        const std::string_view text = Node::chars(string);
        output_.Put(L'"');
        output_.appendPlain(text.data(), text.size());
        output_.Put(L'"');
    }

    // A string in quotes: runs of plain ASCII at once (sixteen bytes a look where they are
    // long), escapes and the other characters between them.
    void quoted(std::string_view text) {
        static constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";
        output_.Put(L'"');
        const auto* at = reinterpret_cast<const unsigned char*>(text.data());
        const auto* const end = at + text.size();
        while (at != end) {
            const unsigned char* run = at;
            while (static_cast<std::size_t>(end - at) >= zu_text::kAsciiBlock &&
                   zu_text::jsonSpecialBytes(reinterpret_cast<const char*>(at)) == 0) {
                at += zu_text::kAsciiBlock;
            }
            while (at != end && kByteExtras.extra[*at] == 0 && *at < 0x80) {
                ++at;
            }
            output_.appendAscii(run, static_cast<std::size_t>(at - run));
            if (at == end) {
                break;
            }
            if (*at >= 0x80) {
                output_.Put(static_cast<wchar_t>(zuheap::decodeTreeChar(at)));
                continue;
            }
            const unsigned char c = *at++;
            output_.Put(L'\\');
            const wchar_t escape = shortEscape(c);
            if (escape != 0) {
                output_.Put(escape);
            } else {
                const wchar_t hex[] = {L'u', L'0', L'0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
                output_.append(hex, kLongEscapeChars - 1);
            }
        }
        output_.Put(L'"');
    }

    WideOutput& output_;
    const bool pretty_;
    zuheap::SmallStack<Frame> open_;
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
