// The JSON parser when memory runs out: every allocation of a parse made to fail in turn,
// the reader's own stack included (RapidJSON's, which grows with the nesting). At every
// point the parse must return the whole tree or throw std::bad_alloc, and leave nothing
// allocated; it never writes through a null its allocator gave.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "allocation_sweep.h"
#include "failing_allocator.h"
#include "zu/zu_json.h"

namespace {

// Nested deep enough that the reader's stack grows several times, with an object large
// enough for a key index, long strings and a number of some three hundred digits.
std::string sampleText() {
    std::string text = "{\"members\": {";
    for (int i = 0; i < 40; ++i) text += (i > 0 ? ", \"key" : "\"key") + std::to_string(i) + "\": " + std::to_string(i);
    text += "}, \"long\": \"" + std::string(3000, 'x') + "\\u00e9\", \"deep\": ";
    constexpr int kDepth = 300;
    for (int i = 0; i < kDepth; ++i) text += "[1.5, ";
    text += "\"bottom\"";
    for (int i = 0; i < kDepth; ++i) text += "]";
    text += ", \"big\": 1" + std::string(300, '0') + ".5}";
    return text;
}

class Parse : public zu_oom::Subject {
public:
    enum class Form { wide, utf8 };
    explicit Parse(Form form) : form_(form), text_(sampleText()), wide_(text_.begin(), text_.end()) {}

    void prepare() override { startBlocks_ = zu_oom::liveBlocks(); }

    void run() override {
        rc_ = form_ == Form::wide ? ZuJsonFactory::create(wide_.c_str(), value_)
                                  : ZuJsonFactory::createFromUtf8(text_, value_);
    }

    std::string check(bool threw) override {
        if (!threw && (rc_ != ZU_JSON_OK || value_.toString() != whole_)) {
            return "returned " + std::to_string(rc_) + " without the whole tree";
        }
        value_ = ZuJson();
        if (zu_oom::liveBlocks() != startBlocks_) {
            return std::to_string(zu_oom::liveBlocks() - startBlocks_) + " blocks left allocated";
        }
        return std::string();
    }

    std::string record() override { return rc_ == ZU_JSON_OK ? std::string() : "the text does not parse: " + std::to_string(rc_); }

    // The tree's text, made in this process before the sweep (the points' children inherit it).
    void makeWhole() {
        run();
        whole_ = value_.toString();
        value_ = ZuJson();
    }

private:
    Form form_;
    std::string text_;
    std::wstring wide_;
    std::wstring whole_;
    ZuJson value_;
    int rc_ = 0;
    std::int64_t startBlocks_ = 0;
};

TEST(JsonOutOfMemory, EveryAllocationOfAParseReturnsTheTreeOrThrows) {
    for (const Parse::Form form : {Parse::Form::wide, Parse::Form::utf8}) {
        SCOPED_TRACE(form == Parse::Form::wide ? "wide text" : "UTF-8 text");
        Parse parse(form);
        parse.makeWhole();
        std::string fault;
        const std::int64_t count = zu_oom::countAllocations(parse, fault);
        ASSERT_GT(count, 0) << fault;
        const zu_oom::SweepResult result =
            zu_oom::sweep(parse, zu_oom::everyPoint(static_cast<std::uint64_t>(count)), false);
        EXPECT_TRUE(result.faults.empty()) << zu_oom::describe(result);
        EXPECT_EQ(result.missed, 0u);
    }
}

}  // namespace
