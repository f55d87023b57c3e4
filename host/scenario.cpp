/*
 * Runs scripted and typed scenarios against a DemoHost and reports calls beside the results they
 * should give. The Expect helpers make a call, work out or take the expected answer and pass both
 * to Report, which numbers the lines and counts failures. The main job is one sequence over shared
 * state: redundancy states, hosts up or down and the virtual clock carry over from step to step,
 * so moving a step changes what later ones should give. ReportShutdown belongs at the end because
 * it finishes the host. The plant tour derives its expectations from whatever plant is loaded.
 */
#include "host/scenario.h"

#include <cstddef>
#include <cwchar>
#include <optional>
#include <sstream>
#include <vector>

#include "standins/program_text.h"

namespace ttmx::host {

namespace {

// Real-time limit for what background threads do at once (milliseconds in practice).
constexpr DWORD kBackgroundLimitMs = 10000;
using standins::kHostUnreachable;  // what connecting to a host that is down gives
// How long the package update thread lets a package change (kPackageChangeShortSettle) settle
// before it reloads the server table. Stated here, not taken from the object's own constant, so a
// wrong delay shows.
constexpr DWORD kSettlingDelayMs = 45000;

// Gives [A, B] for two items and [] for none, so that an empty list still shows in a report line.
std::wstring Join(const std::vector<std::wstring>& items) {
    std::wstring text;
    for (const std::wstring& item : items) {
        text += (text.empty() ? L"" : L", ") + item;
    }
    return L"[" + text + L"]";
}

std::wstring Quoted(std::wstring_view text) {
    return L"\"" + std::wstring(text) + L"\"";
}

// What a read should give: a result code and, for a success, the plant's record of the tag and
// the server that answers.
struct ExpectedRead {
    // With a failure code here, server and tag are not used; only the code and servedBy are
    // compared.
    HRESULT hr = S_OK;
    std::wstring server;  // the plant server whose record the value must match
    std::wstring tag;
    std::wstring servedBy;
};

// A failed read has no value worth showing, but the host is still named because ExpectRead checks
// it for failures as well.
std::wstring Describe(const ReadOutcome& read) {
    if (FAILED(read.hr)) {
        return L"served by " + read.servedBy;
    }
    return L"value=" + read.value + L" quality=" + std::to_wstring(read.quality) + L" unit=" +
           Quoted(read.unit) + L" served by " + read.servedBy;
}

void ExpectRead(DemoHost& host, Report& report, std::wstring_view name, const ExpectedRead& expected) {
    const ReadOutcome read = host.Read(name);
    // Code and answering host are compared in either case; value, quality and unit join in only
    // when a success is expected. They come from the plant's record at the time of the call, so
    // the jobs need not repeat the plant's figures.
    bool ok = read.hr == expected.hr && read.servedBy == expected.servedBy;
    std::wstring wanted = standins::FormatResult(expected.hr) + L", served by " + expected.servedBy;
    if (SUCCEEDED(expected.hr)) {
        const std::optional<standins::TagRecord> record = host.Plant().Tag(expected.server, expected.tag);
        // Without a record there is nothing to compare with, so the step fails whatever the read
        // gave. This catches a misspelt tag in a job.
        if (!record) {
            ok = false;
            wanted += L", a tag the plant does not know";
        } else {
            const std::wstring value = standins::FormatValue(record->value.Get());
            // Values are compared as text in the form FormatValue gives. The wanted text names
            // neither quality nor unit, so when code, host and value agree in a failed step, one
            // of those two differs.
            ok = ok && read.value == value && read.quality == record->quality && read.unit == record->unit;
            wanted += L", value=" + value;
        }
    }
    report.Step(L"ReadTagData(" + Quoted(name) + L")", read.hr, Describe(read), ok, wanted);
}

void ExpectPrefixes(DemoHost& host, Report& report, bool onlyRunning, bool paranoid,
                    const std::vector<std::wstring>& expected) {
    std::vector<std::wstring> prefixes;
    const HRESULT hr = host.Prefixes(onlyRunning, paranoid, &prefixes);
    const std::wstring call = std::wstring(L"GetAllServerPrefixes(") + (onlyRunning ? L"1" : L"0") + L", " +
                              (paranoid ? L"1" : L"0") + L")";
    // The vectors are compared as a whole, so order and number count as well as the names.
    report.Step(call, hr, Join(prefixes), hr == S_OK && prefixes == expected, Join(expected));
}

// The pair's watchers learn that `gone` has left and `master` took over; waits until the proxy to
// the old host is released, which the notification thread does.
void SwitchOver(DemoHost& host, Report& report, const std::wstring& gone, const std::wstring& master,
                const std::wstring& pc1, const std::wstring& pc2) {
    // Both states are set before the notification, so that whoever reacts to it finds the new
    // roles already in place.
    host.SetRedundancyState(gone, kRedundancyStateNone);
    host.SetRedundancyState(master, kRedundancyStateFirstRank);
    const size_t calls = host.NotifyPair(pc1, pc2);
    report.Step(L"NotifyRedundancyState(" + gone + L" gone, " + master + L" master)", S_OK,
                std::to_wstring(calls) + L" sink(s) notified", calls == 1, L"1 sink notified");
    report.Check(L"the notification thread released the proxy to " + gone,
                 host.AwaitNoProxyTo(gone, kBackgroundLimitMs));
}

// A package change that wants the short settling delay reaches the object's one package sink, and
// the package update thread it starts waits for that delay.
void ExpectSettlingPackageChange(DemoHost& host, Report& report) {
    const size_t sinks = host.AnnouncePackageChange(kPackageChangeShortSettle);
    report.Step(
        L"NotifyProjectChange(package change, code " + std::to_wstring(kPackageChangeShortSettle) + L")",
        S_OK, std::to_wstring(sinks) + L" sink(s) notified", sinks == 1, L"1 sink notified");
    // Later steps advance the virtual clock. They may do so only once the thread is in its timed
    // wait, or the time would pass before the wait had begun.
    report.Check(L"the package-update thread waits for its settling delay",
                 host.AwaitSettlingWait(kBackgroundLimitMs));
}

// The timed waits as "45000 ms from +0 ms", each start counted from `since`.
std::wstring DescribeWaits(const std::vector<RecordingClock::Wait>& waits, DWORD since) {
    std::vector<std::wstring> items;
    for (const RecordingClock::Wait& wait : waits) {
        // The unsigned difference is read as signed, which keeps offsets right when the tick count
        // wraps: a start of 0x10 with since at 0xFFFFFFF0 gives +32 ms, and a start 5 ms before
        // since gives -5 ms.
        const auto offset = static_cast<long>(static_cast<LONG>(wait.start - since));
        items.push_back(std::to_wstring(wait.period) + L" ms from " + (offset < 0 ? L"" : L"+") +
                        std::to_wstring(offset) + L" ms");
    }
    return Join(items);
}

bool HasDefaultServers(DemoHost& host) {
    // Looks at server names and this computer only; a missing tag shows later, in ExpectRead.
    for (const wchar_t* server : {L"Plant7", L"Plant8", L"Plant9"}) {
        if (!host.Plant().Server(server)) {
            return false;
        }
    }
    return host.LocalHost() == L"PC9";
}

}  // namespace

// --- Report -----------------------------------------------------------------------------------

void Report::Line(const std::wstring& text) {
    // Flushed line by line, so the report is complete up to its last step if the process ends
    // early, and keeps its place among output that goes elsewhere.
    const std::string line = standins::ToUtf8(text) + "\n";
    std::fputs(line.c_str(), m_out);
    std::fflush(m_out);
}

void Report::Note(std::wstring_view text) {
    // Notes take no number; the blanks indent them past the number column of the steps.
    Line(L"     " + std::wstring(text));
}

void Report::Step(std::wstring_view call, HRESULT hr, std::wstring_view value, bool ok,
                  std::wstring_view expected) {
    wchar_t number[16];
    // Step, Show and Check share m_step, so the numbers run on through the whole report. The width
    // of three keeps the calls aligned up to step 999.
    std::swprintf(number, 16, L"%3d ", ++m_step);
    std::wstring text =
        number + std::wstring(call) + L" -> " + standins::FormatResult(hr) + L"; " + std::wstring(value);
    if (ok) {
        text += L"  [ok]";
    } else {
        ++m_failures;
        text += L"  [UNEXPECTED: wanted " + std::wstring(expected) + L"]";
    }
    Line(text);
}

// Has no expectation to compare with, so it takes a number but leaves m_failures alone, even for a
// failed hr.
void Report::Show(std::wstring_view call, HRESULT hr, std::wstring_view value) {
    wchar_t number[16];
    std::swprintf(number, 16, L"%3d ", ++m_step);
    Line(number + std::wstring(call) + L" -> " + standins::FormatResult(hr) + L"; " + std::wstring(value));
}

// For conditions without a result code of their own. The caller's condition is evaluated before
// the line is printed, so a wait inside it delays the line.
void Report::Check(std::wstring_view what, bool ok) {
    wchar_t number[16];
    std::swprintf(number, 16, L"%3d ", ++m_step);
    if (!ok) {
        ++m_failures;
    }
    Line(number + std::wstring(what) + (ok ? L"  [ok]" : L"  [UNEXPECTED: it did not]"));
}

// --- Jobs -------------------------------------------------------------------------------------

bool RunMainJob(DemoHost& host, Report& report) {
    if (!HasDefaultServers(host)) {
        // Another plant or computer would make every expectation below wrong: the job fails.
        report.Check(
            L"the main job needs the default plant (Plant7, Plant8, Plant9) with PC9 as this computer",
            false);
        return false;
    }
    const std::wstring local = kServedByLocalServer;
    report.Note(L"This computer is PC9, a server computer; its own server Plant9 answers locally.");
    report.Note(
        L"Redundancy service: PC7A master, PC7B standby, PC9 master; Plant8 (PC8A/PC8B) not started.");
    // The hosts of Plant8 are given no state, and later steps rely on it: Plant8 is in the full
    // list of prefixes but not among the running ones, and a read through it gives
    // RPC_E_DISCONNECTED.
    host.SetRedundancyState(L"PC7A", kRedundancyStateFirstRank);
    host.SetRedundancyState(L"PC7B", kRedundancyStateLowerRank);
    host.SetRedundancyState(L"PC9", kRedundancyStateFirstRank);

    report.Note(L"-- the servers the object knows, then only the running ones");
    ExpectPrefixes(host, report, false, false, {L"Plant7::", L"Plant8::", L"Plant9::"});
    ExpectPrefixes(host, report, true, true, {L"Plant7::", L"Plant9::"});

    report.Note(L"-- reads through several prefixes");
    ExpectRead(host, report, L"Plant7::Motor1.Speed", {S_OK, L"Plant7", L"Motor1.Speed", L"PC7A"});
    ExpectRead(host, report, L"Plant7::Motor1.Current", {S_OK, L"Plant7", L"Motor1.Current", L"PC7A"});
    ExpectRead(host, report, L"Plant9::Tank1.Level", {S_OK, L"Plant9", L"Tank1.Level", local});
    // A name without a prefix and one with @local must both end at this computer's own server, so
    // the expected records are those of Plant9.
    ExpectRead(host, report, L"Tank1.Level", {S_OK, L"Plant9", L"Tank1.Level", local});
    ExpectRead(host, report, L"@local::Pump2.Running", {S_OK, L"Plant9", L"Pump2.Running", local});
    ExpectRead(host, report, L"Plant8::Boiler1.Pressure", {RPC_E_DISCONNECTED, {}, {}, kServedByNobody});

    report.Note(L"-- switch-over of the redundant pair PC7A/PC7B");
    // Waits for the old proxy to go, so the read that follows has to connect anew and must be
    // answered by PC7B.
    SwitchOver(host, report, L"PC7A", L"PC7B", L"PC7A", L"PC7B");
    ExpectRead(host, report, L"Plant7::Motor1.Speed", {S_OK, L"Plant7", L"Motor1.Speed", L"PC7B"});

    report.Note(L"-- PC7B goes down; the redundancy service already sees PC7A as master again, but has not");
    report.Note(L"   notified yet: the proxy's connection check fails and the next call finds the new host");
    // Unlike SwitchOver, nothing here calls NotifyPair, so the object is not told that PC7B has
    // gone. The states are already changed, which lets a single read both notice the dead host and
    // find PC7A.
    host.Plant().SetHostUp(L"PC7B", false);
    host.SetRedundancyState(L"PC7B", kRedundancyStateNone);
    host.SetRedundancyState(L"PC7A", kRedundancyStateFirstRank);
    ExpectRead(host, report, L"Plant7::Motor1.Speed", {S_OK, L"Plant7", L"Motor1.Speed", L"PC7A"});
    report.Note(L"-- PC7A goes down too: the check fails, and connecting to PC7A fails");
    // PC7A keeps its first rank, so the service still names it as master. The read therefore gets
    // as far as connecting and gives kHostUnreachable, not the RPC_E_DISCONNECTED of Plant8, for
    // which no master is known.
    host.Plant().SetHostUp(L"PC7A", false);
    ExpectRead(host, report, L"Plant7::Motor1.Speed", {kHostUnreachable, {}, {}, kServedByNobody});
    report.Note(L"-- PC7A is back");
    // The redundancy state was never taken away, so the host being reachable again must be enough,
    // with no notification.
    host.Plant().SetHostUp(L"PC7A", true);
    ExpectRead(host, report, L"Plant7::Motor1.Speed", {S_OK, L"Plant7", L"Motor1.Speed", L"PC7A"});

    report.Note(L"-- a package change adds the server Plant10 on PC10");
    // Server, tag and master state are in place before the change is announced, so that the reload
    // finds Plant10 complete and its first read can succeed.
    host.Plant().AddServer(L"Plant10", L"PC10");
    standins::TagRecord mixer;
    mixer.value = comkit::CComVariant(960.0);
    mixer.unit = L"rpm";
    host.Plant().SetTag(L"Plant10", L"Mixer1.Speed", mixer);
    host.SetRedundancyState(L"PC10", kRedundancyStateFirstRank);
    // Load count, wait count and virtual time are noted before the announcement, so that the
    // checks below measure only what this change causes.
    const size_t loadsBefore = host.TableLoads();
    const size_t waitsBefore = host.TimedWaits().size();
    const DWORD notified = host.ClockNow();
    ExpectSettlingPackageChange(host, report);
    const std::vector<RecordingClock::Wait> allWaits = host.TimedWaits();
    // Drops the waits recorded earlier: with 3 before and 4 now, only the fourth is left.
    // Comparing the whole vector with a single entry then checks the start, the length and that
    // there was no second wait.
    const std::vector<RecordingClock::Wait> waits(allWaits.begin() + static_cast<std::ptrdiff_t>(waitsBefore),
                                                  allWaits.end());
    report.Check(
        L"its one timed wait began at the notification and lasts 45000 ms: " + DescribeWaits(waits, notified),
        waits == std::vector<RecordingClock::Wait>{{notified, kSettlingDelayMs}});
    report.Note(L"   before the delay has passed the table is unchanged:");
    ExpectPrefixes(host, report, false, false, {L"Plant7::", L"Plant8::", L"Plant9::"});
    // A prefix the table does not hold gives E_FAIL, a different answer from that of a known
    // server that is not running.
    ExpectRead(host, report, L"Plant10::Mixer1.Speed", {E_FAIL, {}, {}, kServedByNobody});
    report.Note(
        L"   the host runs on a virtual clock: advancing it to 1 ms short of the 45 s settling delay, then by that 1 ms, takes no real time");
    // Stops at 44999 ms to test the near edge of the delay; the 1 ms added afterwards reaches
    // 45000 exactly. A delay that is too short shows in the first check, one that is too long in
    // the second.
    bool settled = host.AdvanceClock(kSettlingDelayMs - 1, kBackgroundLimitMs);
    report.Check(L"1 ms before the delay has passed the thread still waits and the table was not reloaded",
                 settled && host.TimedWaitsUnderWay() == 1 && host.TableLoads() == loadsBefore);
    settled = host.AdvanceClock(1, kBackgroundLimitMs);
    // AwaitReload gives the thread real time to finish, and && makes the count be read only after
    // that. The exact comparison then rules out a second reload up to this point.
    report.Check(L"the server table was reloaded once and the package-update thread ended",
                 settled && host.AwaitReload(loadsBefore + 1, kBackgroundLimitMs) &&
                     host.TableLoads() == loadsBefore + 1);
    ExpectPrefixes(host, report, false, false, {L"Plant10::", L"Plant7::", L"Plant8::", L"Plant9::"});
    ExpectRead(host, report, L"Plant10::Mixer1.Speed", {S_OK, L"Plant10", L"Mixer1.Speed", L"PC10"});
    // A server known before the reload must still answer afterwards, and from the same host.
    ExpectRead(host, report, L"Plant7::Motor1.Speed", {S_OK, L"Plant7", L"Motor1.Speed", L"PC7A"});

    report.Note(
        L"-- another package change; the application releases the object before its delay has passed");
    // The clock is not advanced after this, so the job ends with the thread in its wait.
    // ReportShutdown then shows whether releasing the object ends such a thread as well.
    ExpectSettlingPackageChange(host, report);
    return report.AllOk();
}

// Ranks each server's hosts in the order pc1, pc2. Both up gives first rank and lower rank; only
// pc2 up gives none and first rank; both down gives none twice, which leaves the server without a
// master.
void SetRedundancyStatesFromHosts(DemoHost& host) {
    for (const standins::ServerRecord& server : host.Plant().Servers()) {
        bool masterGiven = false;
        for (const std::wstring& pc : {server.pc1, server.pc2}) {
            if (pc.empty()) {
                continue;
            }
            const bool up = host.Plant().IsHostUp(pc);
            host.SetRedundancyState(pc, !up           ? kRedundancyStateNone
                                        : masterGiven ? kRedundancyStateLowerRank
                                                      : kRedundancyStateFirstRank);
            // Updated after the state is set; done earlier, the first host that is up would be
            // ranked as a standby.
            masterGiven = masterGiven || up;
        }
    }
}

bool RunPlantTour(DemoHost& host, Report& report) {
    report.Note(L"This computer is " + host.LocalHost() +
                L"; redundancy states: first up host master, second standby.");
    // Has to precede the reads, because their expectations come from the same up and down marks as
    // these states.
    SetRedundancyStatesFromHosts(host);
    // The table lists the plant's servers in the plant's order (names without case); the running
    // ones are those with a host that is up.
    std::vector<std::wstring> all;
    std::vector<std::wstring> running;
    for (const standins::ServerRecord& server : host.Plant().Servers()) {
        all.push_back(server.name + L"::");
        // An empty pc2 means that the server has no second host, so it is not looked up.
        const bool up =
            host.Plant().IsHostUp(server.pc1) || (!server.pc2.empty() && host.Plant().IsHostUp(server.pc2));
        if (up) {
            running.push_back(server.name + L"::");
        }
    }
    ExpectPrefixes(host, report, false, false, all);
    ExpectPrefixes(host, report, true, true, running);
    const std::optional<std::wstring> localServer = host.Plant().ServerOnHost(host.LocalHost());
    for (const standins::ServerRecord& server : host.Plant().Servers()) {
        // The own server answers locally; any other through a proxy to its first host that is up.
        ExpectedRead expected{RPC_E_DISCONNECTED, server.name, {}, kServedByNobody};
        // The host's up or down mark is not asked for here: the local server is expected to answer
        // in either case.
        if (localServer && standins::SameName(*localServer, server.name)) {
            expected.hr = S_OK;
            expected.servedBy = kServedByLocalServer;
        } else {
            // pc2 comes first so that pc1 overwrites it when both are up: the last match wins,
            // which picks the same master as SetRedundancyStatesFromHosts. With neither up,
            // RPC_E_DISCONNECTED and nobody remain.
            for (const std::wstring& pc : {server.pc2, server.pc1}) {
                if (!pc.empty() && host.Plant().IsHostUp(pc)) {
                    expected.hr = S_OK;
                    expected.servedBy = pc;
                }
            }
        }
        for (const std::wstring& tag : host.Plant().TagNames(server.name)) {
            // Only the tag differs from read to read; the rest of the expectation holds for the
            // whole server. A server without tags adds no steps.
            expected.tag = tag;
            ExpectRead(host, report, server.name + L"::" + tag, expected);
        }
    }
    return report.AllOk();
}

// Finishes the host first and then judges the figures that Finish returned, so the object itself
// is not asked anything after its release. Whatever job is to be covered must have run before.
bool ReportShutdown(DemoHost& host, Report& report) {
    report.Note(L"-- the application releases the object");
    const ShutdownReport left = host.Finish();
    report.Check(L"the notification thread ended", left.notificationThreadGone);
    // Noted rather than checked, since a thread may well be waiting at the release, as after the
    // main job. What counts is the next check, that it has ended.
    if (left.packageThreadRunning) {
        report.Note(
            L"the package-update thread was still waiting for its delay when the object was released");
    }
    report.Check(L"the package-update thread ended", left.packageThreadGone);
    report.Check(L"live generic proxies: " + std::to_wstring(left.liveProxies), left.liveProxies == 0);
    report.Check(L"redundancy watches left: " + std::to_wstring(left.redundancyWatches),
                 left.redundancyWatches == 0);
    report.Check(L"package sinks left: " + std::to_wstring(left.packageSinks), left.packageSinks == 0);
    // Two views of the same thing must agree: no locks counted, and S_OK from CanUnloadNow, which
    // by COM's rules answers S_FALSE while the module is still in use.
    report.Check(L"module locks left: " + std::to_wstring(left.moduleLocks) + L" (CanUnloadNow gives " +
                     standins::FormatResult(left.canUnloadNow) + L")",
                 left.moduleLocks == 0 && left.canUnloadNow == S_OK);
    return report.AllOk();
}

// --- Interactive ------------------------------------------------------------------------------

namespace {

std::vector<std::wstring> Words(const std::string& line) {
    std::vector<std::wstring> words;
    // Extraction skips white space, so the newline that fgets leaves is dropped and a blank line
    // gives no words.
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        words.emplace_back(word.begin(), word.end());
    }
    return words;
}

void Help(Report& report) {
    report.Note(L"commands: read NAME | prefixes [running] | switch SERVER | down HOST | up HOST |");
    report.Note(L"          state HOST N | package [CODE] | advance MS | status | quit");
}

// The stand-in redundancy service's codes as the status table names them.
constexpr StateWord kStandinStateWords[] = {
    {kRedundancyStateFirstRank, L"master"},
    {kRedundancyStateFirstRankAlt, L"master"},
    {kRedundancyStateLowerRank, L"standby"},
    {kRedundancyStateUnknown, L"unknown"},
};

}  // namespace

std::wstring StatusTable(DemoHost& host) {
    // The host is its own source of call figures here, where the remote job needs a
    // RemoteStatusSource.
    return StatusTable(host.Plant(), host, kStandinStateWords);
}

void RunInteractive(DemoHost& host, Report& report, FILE* in) {
    Help(report);
    char buffer[512];
    for (;;) {
        std::fputs("ttmx> ", stdout);
        std::fflush(stdout);
        // End of input returns as quit does, so commands piped in need no closing one.
        if (!std::fgets(buffer, sizeof buffer, in)) {
            return;
        }
        const std::vector<std::wstring> words = Words(buffer);
        if (words.empty()) {
            continue;
        }
        const std::wstring& command = words[0];
        // Arguments end at white space, so a name with a blank in it cannot be typed here, unlike
        // at the remote prompt.
        const std::wstring argument = words.size() > 1 ? words[1] : std::wstring();
        if (command == L"quit" || command == L"exit") {
            return;
        }
        if (command == L"read" && !argument.empty()) {
            const ReadOutcome read = host.Read(argument);
            report.Show(L"ReadTagData(" + Quoted(argument) + L")", read.hr, Describe(read));
        } else if (command == L"prefixes") {
            std::vector<std::wstring> prefixes;
            const bool running = argument == L"running";
            // One word sets both flags, which gives the same two forms of the call as the main job
            // checks.
            const HRESULT hr = host.Prefixes(running, running, &prefixes);
            report.Show(running ? L"GetAllServerPrefixes(1, 1)" : L"GetAllServerPrefixes(0, 0)", hr,
                        Join(prefixes));
        } else if (command == L"switch" && !argument.empty()) {
            const std::optional<standins::ServerRecord> server = host.Plant().Server(argument);
            if (!server || server->pc2.empty()) {
                report.Note(L"not a redundant server: " + argument);
                continue;
            }
            const auto& redundancy = host.Services().RedundancyState();
            // If pc1 is not at first rank, pc2 counts as the host that leaves. So with PC7A as
            // master, switch moves the pair to PC7B, and a second switch moves it back.
            const bool firstIsMaster = redundancy.HostState(server->pc1) == kRedundancyStateFirstRank;
            const std::wstring& gone = firstIsMaster ? server->pc1 : server->pc2;
            const std::wstring& master = firstIsMaster ? server->pc2 : server->pc1;
            SwitchOver(host, report, gone, master, server->pc1, server->pc2);
        } else if ((command == L"down" || command == L"up") && !argument.empty()) {
            // Changes only whether the host is up; the redundancy service keeps its states, so
            // moving the master takes a state or switch command as well.
            host.Plant().SetHostUp(argument, command == L"up");
            report.Note(argument + L" is " + command);
        } else if (command == L"state" && words.size() > 2) {
            // No notification follows, which lets a user try the case where the service has
            // changed and the object has not been told. Text that is not a number is read as 0.
            host.SetRedundancyState(argument, static_cast<LONG>(std::wcstol(words[2].c_str(), nullptr, 10)));
            report.Note(L"redundancy service: " + argument + L" in state " + words[2] + L" (not notified)");
        } else if (command == L"package") {
            // Without an argument this is the code the main job uses, the one with the short
            // settling delay.
            const LONG code = argument.empty()
                                  ? kPackageChangeShortSettle
                                  : static_cast<LONG>(std::wcstol(argument.c_str(), nullptr, 10));
            const size_t sinks = host.AnnouncePackageChange(code);
            host.AwaitSettlingWait(kBackgroundLimitMs);  // so that "advance" counts from the notification
            report.Show(L"NotifyProjectChange(package change, code " + std::to_wstring(code) + L")", S_OK,
                        std::to_wstring(sinks) + L" sink(s) notified");
        } else if (command == L"status") {
            report.Show(L"status", S_OK, StatusTable(host));
        } else if (command == L"advance" && !argument.empty()) {
            // A false result means that a wait whose time had passed did not end within the
            // real-time limit; the message says that the clock has moved all the same.
            if (host.AdvanceClock(static_cast<DWORD>(std::wcstoul(argument.c_str(), nullptr, 10)),
                                  kBackgroundLimitMs)) {
                report.Note(L"virtual clock advanced by " + argument + L" ms");
            } else {
                report.Note(L"virtual clock advanced by " + argument +
                            L" ms; a wait that passed did not end");
            }
        } else {
            Help(report);
        }
    }
}

}  // namespace ttmx::host
