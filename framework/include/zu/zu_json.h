// ZuJson: the framework's JSON value, and ZuJsonFactory, its parser.
//
// A ZuJson is a value type (copied, moved, assigned, kept in sequences) holding one of:
// an object, an array, an integer, a real number, a boolean, a string, or nothing (the
// empty value, which is also what the JSON literal null parses to). Keys, paths and text
// are wide strings of 32-bit characters. Paths are member names joined by ".", as in
// "result.device_identity".
//
// Ownership and threads: a ZuJson owns its whole tree. Distinct values may be used on
// distinct threads freely; one value may be read by several threads at once, but must not
// be changed while another thread uses it.
//
// Representation: a value is 16 bytes. Text is kept as UTF-8 inside (a wide character
// beyond what UTF-8 holds, such as a lone surrogate or a value above U+10FFFF, in a form
// of its own), so that every wide character handed in is read back as it went in.
// Integers, reals, booleans, the empty value and strings of up to 12 bytes of UTF-8 sit
// inside it; a longer string is one block; an array or
// object is one block holding its elements, or its members (key and value side by side,
// in insertion order), contiguously. A parsed or copied tree takes its blocks from an
// arena that its root owns, so that building and freeing it costs a few allocations in
// all, and a tree that nothing changed is freed with its arena without a walk. Any call
// that changes a container of such a tree, or hands out a reference into it (member(),
// the non-const operator[]), marks the tree as changed, so that freeing it then walks it
// and frees what the change put on the heap. A value moved out of such a tree (other
// than its root) is copied out, so that it does not depend on the tree: moves therefore
// may throw std::bad_alloc, and are not noexcept (a std::vector<ZuJson> copies its items
// when it grows; reserve first where that matters). A move that throws leaves both
// values as they were. Adding to an array or object may move its elements, so references
// into it do not survive the change (as with std::vector).
//
// Depth: parsing refuses texts nested deeper than ZU_JSON_MAX_DEPTH levels. Copying,
// comparing, destroying and writing never recurse, so values built deeper by hand are
// still handled without exhausting the stack.
//
// Choices this component makes where the contract leaves room:
// - Members keep their insertion order, in memory and in text. `put` on an existing key
//   replaces the value in place. A parsed text with a repeated key keeps the last value at
//   the position of the first.
// - `a += b` copies into `a` only the members of `b` that `a` lacks: the left side wins.
//   An empty `a` becomes an object first; a `b` that is not an object changes nothing.
// - `toInt` gives the integer of a kind-1 value that fits in 32 bits, and 0 for every
//   other value (other kinds, and integers outside the 32-bit range).
// - Reading a member takes only a member of the target's own kind: into an int a kind-1
//   value that fits in 32 bits, into a bool a boolean, into a std::wstring a string, into
//   a ZuJson any member. A member of another kind leaves the target unchanged (so a
//   caller's preset stays) and the call returns ZU_JSON_E_KIND; an absent member returns
//   ZU_JSON_E_ABSENT.
// - Integers are kept exactly in the signed 64-bit range; other numbers are reals.
// - The empty value writes as null. Compact text has no blanks; indented text puts each
//   member and element on a line of its own, indented by four blanks per level, with
//   ": " between key and value.
// - Text output escapes '"', '\\' and control characters and writes every other
//   character as it stands (wide text, so no \u escapes beyond the control characters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "zu/zu_export.h"

// The kind of a value. The values 1, 3 and 5 are fixed by the framework's interface.
enum ZuJsonType : int {
    JSON_OBJECT_TYPE = 0,
    JSON_INT_TYPE = 1,
    JSON_STRING_TYPE = 2,
    JSON_ARRAY_TYPE = 3,
    JSON_BOOL_TYPE = 4,
    JSON_NULL_TYPE = 5,
    JSON_REAL_TYPE = 6,
};

// Result codes of the JSON component. Success is 0.
inline constexpr int ZU_JSON_OK = 0;
inline constexpr int ZU_JSON_E_NULL_TEXT = -100;  // create() was handed a null text
inline constexpr int ZU_JSON_E_SYNTAX = -101;     // the text is not one well-formed JSON value
inline constexpr int ZU_JSON_E_DEPTH = -102;      // nested deeper than ZU_JSON_MAX_DEPTH
inline constexpr int ZU_JSON_E_ENCODING = -103;   // a character below 0 or above U+10FFFF
inline constexpr int ZU_JSON_E_ABSENT = -110;     // the member or path does not exist
inline constexpr int ZU_JSON_E_KIND = -111;       // the value is of a kind the call cannot use
inline constexpr int ZU_JSON_E_ARGUMENT = -112;   // a null key, a malformed path, a bad index

inline constexpr int ZU_JSON_MAX_DEPTH = 1000;

class ZU_FRAMEWORK_API ZuJson {
public:
    // A list of key/value pairs for building an object in one step:
    // ZuJson(ZuJson::ObjectConstructor{{L"a", ZuJson(1)}, {L"b", ZuJson(true)}}).
    using ObjectConstructor = std::initializer_list<std::pair<const wchar_t*, ZuJson>>;

    ZuJson();                        // the empty value, kind JSON_NULL_TYPE
    ZuJson(bool value);              // not explicit, so put(key, true) stays a boolean
    ZuJson(const int& value);
    ZuJson(const wchar_t* text);     // a null pointer gives the empty value
    ZuJson(const std::wstring& key, const ZuJson& value);  // {key: value}
    ZuJson(ObjectConstructor&& members);                    // pairs in the order given

    // Values that the fixed constructors above do not cover.
    static ZuJson fromInt64(std::int64_t value);
    static ZuJson fromReal(double value);
    static ZuJson fromString(const std::wstring& text);
    static ZuJson emptyObject();
    static ZuJson emptyArray();

    ZuJson(const ZuJson& other);
    ZuJson(ZuJson&& other);  // may copy, see above
    ZuJson& operator=(const ZuJson& other);
    ZuJson& operator=(ZuJson&& other);
    ~ZuJson();

    // Objects. put/dotPut return ZU_JSON_OK, or a negative code with nothing changed when
    // the target (or a member on the path) exists and is neither an object nor empty.
    int put(const wchar_t* key, const ZuJson& value);
    int put(const wchar_t* key, ZuJson&& value);
    int dotPut(const wchar_t* path, const ZuJson& value);
    int dotPut(const std::wstring& path, const ZuJson& value);

    // Reading. The target is written only on success (ZU_JSON_OK); see the rules above.
    int get(const wchar_t* key, std::wstring& out) const;
    int get(const wchar_t* key, int& out) const;
    int get(const wchar_t* key, bool& out) const;
    int get(const wchar_t* key, ZuJson& out) const;
    int dotGet(const std::wstring& path, std::wstring& out) const;
    int dotGet(const std::wstring& path, int& out) const;
    int dotGet(const std::wstring& path, bool& out) const;
    int dotGet(const std::wstring& path, ZuJson& out) const;
    ZuJson get(const wchar_t* key) const;  // a copy of the member; the empty value if absent
    bool contains(const wchar_t* key) const;
    // The member itself, without copying it; null when absent or not an object. Valid
    // until this value changes. Through the non-const form the member may be changed or
    // moved out in place.
    const ZuJson* member(const wchar_t* key) const;
    ZuJson* member(const wchar_t* key);
    std::vector<std::wstring> keys() const;  // member names in order; none for a non-object

    // Arrays. add appends (an empty value becomes an array first). dotAdd takes a path
    // whose last member name may end in "@-1" (append, the same as no suffix) or "@N"
    // (insert before index N, 0 <= N <= size); the member is created as an array when
    // missing or empty.
    int add(ZuJson&& value);
    int add(const ZuJson& value);
    int dotAdd(const std::wstring& path, ZuJson&& value);

    ZuJson& operator+=(const ZuJson& other);

    // Element count of an array, member count of an object, 0 for every other kind.
    std::size_t size() const;
    // Element of an array. The const form, for reading: an index out of range, or a value
    // that is not an array, gives an empty value (one shared constant). The non-const form
    // gives a real element of this value, never a value shared with another caller: an
    // index out of range extends the array with empty values up to it (an empty value
    // becomes an array first, as with add), so what the caller writes there stays in the
    // array (an index too large for memory throws std::bad_alloc); a value of another kind
    // throws std::out_of_range. To read without changing, use the const form
    // (std::as_const).
    ZuJson& operator[](unsigned long index);
    const ZuJson& operator[](unsigned long index) const;

    ZuJsonType getType() const;
    bool isType(const ZuJsonType& type) const;

    int toInt() const;
    std::int64_t toInt64() const;    // integer kinds only, else 0
    double toReal() const;           // integers and reals, else 0.0
    bool toBool() const;             // booleans only, else false
    std::wstring toText() const;     // a string's own text, else empty

    std::wstring toString() const;        // compact JSON text
    std::wstring toPrettyString() const;  // indented JSON text
    // The compact or indented text in a NUL-terminated buffer of exactly its size,
    // allocated with new[]; the caller releases it with delete[].
    wchar_t* toTextBuffer(bool pretty) const;

    // Deep equality: same kind, same value, same members in the same order.
    bool operator==(const ZuJson& other) const;
    bool operator!=(const ZuJson& other) const { return !(*this == other); }

    struct Node;  // the representation, private to the JSON component

private:
    static constexpr std::size_t kPayloadBytes = 12;
    // An integer, real, boolean, heap block pointer, or up to 3 inline characters.
    alignas(8) unsigned char payload_[kPayloadBytes];
    std::uint8_t type_;          // a ZuJsonType
    std::uint8_t inlineLength_;  // strings: the inline length, or kHeapText
    std::uint8_t arena_;         // where the block lives and whether it owns an arena
};

class ZU_FRAMEWORK_API ZuJsonFactory {
public:
    // Parses one JSON value from a NUL-terminated wide text into out. On success out holds
    // the value and the result is ZU_JSON_OK; on failure out is the empty value and the
    // result is negative (ZU_JSON_E_NULL_TEXT, _SYNTAX, _DEPTH or _ENCODING).
    static int create(const wchar_t* text, ZuJson& out);

    // The same for UTF-8 text (configuration and script files). Invalid UTF-8 fails with
    // ZU_JSON_E_ENCODING.
    static int createFromUtf8(const std::string& text, ZuJson& out);
};
