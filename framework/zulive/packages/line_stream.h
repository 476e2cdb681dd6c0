// LineStream: the lines of a file that arrives in chunks (SystemRoot::readChunks), each
// handed to its reader once, without its line end and one carriage return before it.
//
// A line that lies within a chunk is handed on where it lies; only a line that a chunk
// cuts is carried to the next one, and of a carried line no more than kMaxLineBytes are
// kept: a longer one is handed on with `overlong` set (and its first kMaxLineBytes bytes),
// so that memory stays bounded whatever the file holds. A reader that needs such a line
// whole says the file cannot be read rather than take a cut line. Lines are numbered from 1.
//
// One LineStream reads one file on one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "zu_live_bounds.h"

namespace zu_live {

class LineStream {
public:
    // Calls visit(line, overlong) for each line that the chunk completes.
    template <typename Visit>
    void feed(std::string_view chunk, const Visit& visit) {
        const char* at = chunk.data();
        const char* const end = at + chunk.size();
        if (carried_) {
            const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            carry(at, newline == nullptr ? end : newline);
            if (newline == nullptr) return;
            handCarried(visit);
            at = newline + 1;
        }
        while (at < end) {
            const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (newline == nullptr) {
                carried_ = true;
                carry(at, end);
                return;
            }
            ++number_;
            visit(withoutCarriageReturn(std::string_view(at, static_cast<std::size_t>(newline - at))), false);
            at = newline + 1;
        }
    }

    // Hands on the last line when the file does not end with a line end.
    template <typename Visit>
    void finish(const Visit& visit) {
        if (carried_) handCarried(visit);
    }

    // The number of the line last handed on.
    std::size_t lineNumber() const { return number_; }

private:
    static std::string_view withoutCarriageReturn(std::string_view line) {
        return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
    }

    void carry(const char* begin, const char* end) {
        const auto length = static_cast<std::size_t>(end - begin);
        length_ += length;
        if (line_.size() < kMaxLineBytes) line_.append(begin, std::min(length, kMaxLineBytes - line_.size()));
    }

    template <typename Visit>
    void handCarried(const Visit& visit) {
        ++number_;
        const bool overlong = length_ > kMaxLineBytes;
        visit(overlong ? std::string_view(line_) : withoutCarriageReturn(line_), overlong);
        line_.clear();
        length_ = 0;
        carried_ = false;
    }

    std::string line_;        // the start of a line that a chunk cut
    std::size_t length_ = 0;  // its whole length so far
    bool carried_ = false;
    std::size_t number_ = 0;
};

// Calls visit(line, overlong, number) for each line of a text held whole, as the lines of
// a file read in chunks are handed on.
template <typename Visit>
void eachLineOf(std::string_view text, const Visit& visit) {
    LineStream lines;
    const auto line = [&visit, &lines](std::string_view each, bool overlong) {
        visit(each, overlong, lines.lineNumber());
    };
    lines.feed(text, line);
    lines.finish(line);
}

}  // namespace zu_live
