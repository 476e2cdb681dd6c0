/*
 * Sends events to the systemd journal as structured records and tells whether stdout already leads
 * there. For each event zcSendToJournal fills a fresh Fields with NAME=value texts and hands them
 * over in one sd_journal_sendv call, so no field carries over to the next record. The loop stops
 * at the first refusal. zcStdoutIsJournal is independent of it: neither calls the other and they
 * share no state.
 */
#include "zucollect_journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <systemd/sd-journal.h>

#include "zucollect_text.h"

namespace {

constexpr const char* kSyslogIdentifier = "zucollector";

// One record's fields, each "NAME=value", as sd_journal_sendv takes them.
class Fields {
public:
    void add(const char* name, const std::string& value) { fields_.push_back(std::string(name) + "=" + value); }

    bool send(std::string& error) const {
        std::vector<iovec> vectors;
        for (const std::string& field : fields_) {
            // The vectors point into the strings of fields_ without copying, so fields_ must stay
            // unchanged until the call returns. The cast is there because iovec has no const base.
            vectors.push_back(iovec{const_cast<char*>(field.data()), field.size()});
        }
        const int result = sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
        if (result < 0) {
            // sd_journal_sendv returns the negated error number instead of setting errno, so -5 is
            // looked up as 5.
            error = std::strerror(-result);
            return false;
        }
        return true;
    }

private:
    std::vector<std::string> fields_;
};

std::string json(const ZuJson& value) {
    return zcWideToUtf8Lossy(value.toString());
}

}  // namespace

bool zcStdoutIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char rest = '\0';
    // The trailing %c catches leftover text: "8:1234" converts two items and passes, "8:1234x"
    // converts three and "8:" only one, so both are refused.
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) {
        return false;
    }
    struct stat status {};
    // The variable alone proves nothing, since a child process inherits it even when its stdout
    // has been redirected to a file or pipe.
    return ::fstat(STDOUT_FILENO, &status) == 0 && status.st_dev == device &&
           status.st_ino == inode;
}

bool zcSendToJournal(const std::vector<ZcEvent>& events, const ZcEventSource& source,
                     std::size_t& sent, std::string& error) {
    // Kept up to date on failure too: after a false return, events[sent] is the event that was
    // refused.
    sent = 0;
    for (const ZcEvent& event : events) {
        Fields fields;
        fields.add("MESSAGE", zcEventLine(event, source));
        fields.add("MESSAGE_ID", zcEventMessageId(event));
        fields.add("PRIORITY", std::to_string(zcEventPriority(event)));
        fields.add("SYSLOG_IDENTIFIER", kSyslogIdentifier);
        fields.add("ZUCOLLECTOR_ACTION", event.action);
        fields.add("ZUCOLLECTOR_SEVERITY", event.severity);
        if (event.finding != nullptr) {
            fields.add("ZUCOLLECTOR_FINDING", event.finding->key);
        }
        if (!event.product.empty()) {
            fields.add("ZUCOLLECTOR_PRODUCT", event.product);
        }
        fields.add("ZUCOLLECTOR_FACT", event.fact);
        fields.add("ZUCOLLECTOR_OLD", json(event.before));
        fields.add("ZUCOLLECTOR_NEW", json(event.after));
        fields.add("ZUCOLLECTOR_TIME", zcRfc3339(source.time));
        if (!fields.send(error)) {
            return false;
        }
        ++sent;
    }
    return true;
}
