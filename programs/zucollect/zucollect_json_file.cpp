/*
 * Reads a bounded amount of bytes from a file or stdin, parses them as a JSON object and words
 * what went wrong. zcReadInput opens the source and leaves the reading to zcReadUpTo; its bytes
 * can then go to zcParseJsonObject. Only when the framework's parser refuses the text does
 * zcJsonFault parse it a second time, with RapidJSON, to find the position. All results travel
 * through the reference parameters.
 */
#include "zucollect_json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "zucollect_rapidjson_allocator.h"

bool zcReadUpTo(int fd, std::size_t limit, std::string& bytes, std::string& fault) {
    constexpr std::size_t kChunk = 65536;
    bytes.clear();
    // Room for one byte past the limit is enough to tell that the file is larger.
    while (bytes.size() <= limit) {
        const std::size_t length = bytes.size();
        // The buffer grows by at most one chunk and stops at limit + 1. With a limit of 100000 it
        // is sized 65536 and then 100001; a file of exactly 100000 bytes still gets a read that
        // returns 0 and succeeds, while one more byte ends the loop and is refused.
        bytes.resize(std::min(length + kChunk, limit + 1));
        const ssize_t got = ::read(fd, bytes.data() + length, bytes.size() - length);
        if (got < 0 && errno == EINTR) {
            // A signal interrupted the read before any byte arrived. The unused tail is cut off so
            // that the retry continues at the same place.
            bytes.resize(length);
            continue;
        }
        if (got <= 0) {
            bytes.resize(length);
            if (got == 0) return true;
            // Shrinking the string does not allocate, so errno still holds the reason read gave.
            fault = std::strerror(errno);
            bytes.clear();
            return false;
        }
        bytes.resize(length + static_cast<std::size_t>(got));
    }
    bytes.clear();
    fault = "it is larger than " + std::to_string(limit) + " bytes";
    return false;
}

bool zcReadInput(const std::string& path, const std::string& name, std::size_t limit,
                 std::string& bytes, std::string& error) {
    const bool fromStdin = path.empty();
    const int fd = fromStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    std::string fault;
    const bool read = zcReadUpTo(fd, limit, bytes, fault);
    // Stdin belongs to the process and stays open. The read's reason is already text in fault, so
    // close cannot overwrite it through errno.
    if (!fromStdin) ::close(fd);
    if (!read) {
        error = "cannot read " + name + ": " + fault;
    }
    return read;
}

namespace {

// The 1-based line and column (in characters) of byte `offset`.
std::string position(const std::string& bytes, std::size_t offset) {
    std::size_t line = 1;
    std::size_t column = 1;
    // UTF-8 continuation bytes (10xxxxxx) do not advance the column. In a second line that starts
    // with "é"x, quotes included, the x is the fifth byte after the newline but is reported as
    // column 4.
    for (std::size_t index = 0; index < offset && index < bytes.size(); ++index) {
        const unsigned char byte = static_cast<unsigned char>(bytes[index]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// RapidJSON's English messages end with a full stop, which is dropped because the text becomes
// part of a longer message.
std::string withoutFinalStop(std::string text) {
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

const char* parserReason(int parseCode) {
    switch (parseCode) {
    case ZU_JSON_E_DEPTH: return "nested deeper than the parser allows";
    case ZU_JSON_E_ENCODING: return "not valid UTF-8";
    default: return "not one well-formed JSON value";
    }
}

}  // namespace

std::string zcJsonFault(const std::string& bytes, int parseCode) {
    // RapidJSON's reader, iterative (no recursion, whatever the depth) and checking the
    // encoding, finds where the text goes wrong; the framework's parser only says that it
    // does. The stream has the text's length, so that a NUL is a fault like any other.
    rapidjson::MemoryStream memory(bytes.data(), bytes.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ZcRapidJsonAllocator> reader;
    // This handler accepts each parse event and discards it, so the second pass builds no
    // document.
    rapidjson::BaseReaderHandler<> handler;
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
            stream, handler);
    if (result.IsError()) {
        return position(bytes, result.Offset()) + ": " +
               withoutFinalStop(rapidjson::GetParseError_En(result.Code()));
    }
    // RapidJSON found no fault, as can happen with text nested too deeply for the framework's
    // parser, because the iterative reader has no such depth limit. The first parser's code is
    // then all there is to report.
    return parserReason(parseCode);
}

bool zcParseJsonObject(const std::string& bytes, const std::string& name, ZuJson& document,
                       std::string& error) {
    ZuJson parsed;
    const int code = ZuJsonFactory::createFromUtf8(bytes, parsed);
    if (code != ZU_JSON_OK) {
        error = name + " is not UTF-8 JSON: " + zcJsonFault(bytes, code);
        return false;
    }
    if (!parsed.isType(JSON_OBJECT_TYPE)) {
        error = name + " is not a JSON object";
        return false;
    }
    // Assigned only after both checks, so on failure the caller's document keeps its former value.
    document = std::move(parsed);
    return true;
}
