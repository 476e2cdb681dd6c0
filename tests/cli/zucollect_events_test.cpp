// The events as lines and as journal records: their shape, their kinds' message ids and
// priorities, what they escape, and the journal read back where one is reachable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "zucollect_changes.h"
#include "zucollect_events.h"
#include "zucollect_findings.h"
#include "zucollect_journal.h"
#include "zucollect_run_fixture.h"

namespace {

ZcEvent event(const char* action, const ZcFindingKind* finding, const char* severity) {
    ZcEvent made;
    made.action = action;
    made.finding = finding;
    made.severity = severity;
    made.fact = "protection";
    return made;
}

// Each kind of event has its own message id, and a priority by what it says.
TEST(ZucollectEventsTest, KindsAndPriorities) {
    const ZcFindingKind* protectionOff = zcFindingKind(ZC_FINDING_PROTECTION_OFF);
    const ZcFindingKind* definitionsOld = zcFindingKind(ZC_FINDING_DEFINITIONS_OLD);
    struct Case {
        ZcEvent event;
        int priority;
    };
    const Case cases[] = {
        {event(ZC_ACTION_BASELINE, nullptr, "info"), 5},
        {event(ZC_ACTION_ADDED, protectionOff, "critical"), 2},
        {event(ZC_ACTION_ADDED, definitionsOld, "warning"), 4},
        {event(ZC_ACTION_REMOVED, protectionOff, "critical"), 5},
        {event(ZC_ACTION_ADDED, nullptr, "info"), 6},
        {event(ZC_ACTION_REMOVED, nullptr, "info"), 6},
        {event(ZC_ACTION_CHANGED, nullptr, "info"), 6},
    };
    std::set<std::string> ids;
    for (const Case& c : cases) {
        EXPECT_EQ(zcEventPriority(c.event), c.priority) << c.event.action << " " << c.event.severity;
        const std::string id = zcEventMessageId(c.event);
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ids.insert(id);
    }
    // Two raised findings are one kind: six kinds in all.
    EXPECT_EQ(ids.size(), 6u);
}

TEST(ZucollectEventsTest, OneLineOfOneShape) {
    ZcEvent changed = event(ZC_ACTION_ADDED, zcFindingKind(ZC_FINDING_PROTECTION_OFF), "critical");
    changed.product = "clamav";
    changed.before = ZuJson(true);
    changed.after = ZuJson(false);
    // A text from the machine can neither break the line nor drive a terminal.
    changed.message = "Clam\nAV\x1b[31m: protection off";
    EXPECT_EQ(zcEventLine(changed, ZcEventSource{1715412360.75, "web-1"}),
              R"({"time":"2024-05-11T07:26:00Z","host":"web-1","action":"added","severity":"critical",)"
              R"("finding":"protection_off","product":"clamav","fact":"protection","old":true,)"
              R"("new":false,"message":"Clam\\x0aAV\\x1b[31m: protection off"})");
    EXPECT_EQ(zcRfc3339(0), "1970-01-01T00:00:00Z");
    EXPECT_FALSE(zcHostName().empty());
}

// JOURNAL_STREAM names the stream systemd hands a service; only stdout being that very
// file sends the events to the journal.
TEST(ZucollectJournalTest, StdoutIsTheJournalOnlyWhenJournalStreamNamesIt) {
    struct stat status {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &status), 0);
    const std::string mine = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    const char* saved = std::getenv("JOURNAL_STREAM");
    const std::string kept = saved != nullptr ? saved : "";
    for (const auto& [value, journal] : std::vector<std::pair<std::string, bool>>{
             {mine, true}, {mine + "x", false}, {"1:2", false}, {"", false}}) {
        ::setenv("JOURNAL_STREAM", value.c_str(), 1);
        EXPECT_EQ(zcStdoutIsJournal(), journal) << value;
    }
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(zcStdoutIsJournal());
    if (saved != nullptr) ::setenv("JOURNAL_STREAM", kept.c_str(), 1);
}

// Why the journal cannot be written and read back here; empty when it can.
std::string noJournal() {
    if (::access("/run/systemd/journal/socket", W_OK) != 0) {
        return "no journal to write to (/run/systemd/journal/socket); "
               "zucollect.journal runs these tests beside a journald of their own where it can";
    }
    if (runCommand("command -v journalctl >/dev/null").status != 0) {
        return "journalctl is not installed";
    }
    return std::string();
}

// journalctl's records that match `match`, in its export format, once one holds `wanted`:
// journald takes a record at once but may write it a moment later (bounded wait).
ChildRun journalRecords(const std::string& match, const std::string& wanted) {
    const std::string read = "journalctl -q -o export " + match;
    return runCommand("timeout 10 sh -c 'until " + read + " | grep -qF \"" + wanted +
                      "\"; do sleep 0.2; done' && " + read);
}

// The journal's own record of an event, read back with journalctl: its message is the
// event's line, its fields are the event's.
TEST(ZucollectJournalTest, EventsReachTheJournalWithTheirFields) {
    const std::string why = noJournal();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    ZcEvent sent = event(ZC_ACTION_ADDED, zcFindingKind(ZC_FINDING_PROTECTION_OFF), "critical");
    sent.product = "clamav";
    sent.before = ZuJson(true);
    sent.after = ZuJson(false);
    const std::string marker = "journal test " + std::to_string(::getpid()) + " " +
                               std::to_string(std::time(nullptr));
    sent.message = marker;
    const ZcEventSource source{1715412360, "web-1"};
    std::size_t count = 0;
    std::string error;
    ASSERT_TRUE(zcSendToJournal({sent}, source, count, error)) << error;
    EXPECT_EQ(count, 1u);

    const ChildRun read = journalRecords(
        "_PID=" + std::to_string(::getpid()) + " ZUCOLLECTOR_FINDING=protection_off", marker);
    if (read.status != 0) {
        GTEST_SKIP() << "the journal took the record but journalctl cannot read it back here "
                        "(not in the systemd-journal group?)";
    }
    for (const std::string& field :
         {std::string("MESSAGE=") + zcEventLine(sent, source),
          std::string("MESSAGE_ID=") + zcEventMessageId(sent), std::string("PRIORITY=2"),
          std::string("SYSLOG_IDENTIFIER=zucollector"), std::string("ZUCOLLECTOR_ACTION=added"),
          std::string("ZUCOLLECTOR_SEVERITY=critical"), std::string("ZUCOLLECTOR_PRODUCT=clamav"),
          std::string("ZUCOLLECTOR_FACT=protection"), std::string("ZUCOLLECTOR_OLD=true"),
          std::string("ZUCOLLECTOR_NEW=false"), std::string("ZUCOLLECTOR_TIME=2024-05-11T07:26:00Z")}) {
        EXPECT_TRUE(holdsLine(read.out, field)) << field << "\n" << read.out;
    }
}

// zucollect asked for the journal sends its events there and prints none.
TEST_F(ZucollectTest, ChangesGoToTheJournalWhenAskedFor) {
    const std::string why = noJournal();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string since = "@" + std::to_string(std::time(nullptr) - 1);
    const ChildRun run = runZucollect({"--changes-since", dir.file("none.json"), "--journal"},
                                      configWith(clamavScript(false)), dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Not by _COMM: journald reads it from /proc, and zucollect may have ended by then.
    const ChildRun read =
        journalRecords("--since=" + since + " SYSLOG_IDENTIFIER=zucollector", "ZUCOLLECTOR_ACTION=baseline");
    ASSERT_EQ(read.status, 0) << "the events did not reach the journal";
    EXPECT_TRUE(holdsLine(read.out, "MESSAGE_ID=9826489bfdfc40f89b9d485d01415739")) << read.out;
    EXPECT_TRUE(holdsLine(read.out, "ZUCOLLECTOR_FINDING=not_running")) << read.out;
    EXPECT_TRUE(holdsLine(read.out, "PRIORITY=2")) << read.out;
}

}  // namespace
