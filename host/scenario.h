// The host's jobs: the scripted main job over the default plant, a tour of any plant, and the
// interactive prompt. Each writes one line per step to `out` (what was called, the result code,
// the value, and whether that was the expected result) and returns whether every step gave it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "host/demo_host.h"

namespace ttmx::host {

// One line per step, numbered; remembers whether any step went wrong.
class Report {
  public:
    explicit Report(FILE* out) : m_out(out) {}

    // A line of narrative (set-up, what the scenario does next).
    void Note(std::wstring_view text);
    // A step: the call, its result code and value, and whether it gave what was expected
    // (`expected` describes that when it did not).
    void Step(std::wstring_view call, HRESULT hr, std::wstring_view value, bool ok,
              std::wstring_view expected = {});
    // A step whose result nobody expected anything of (the prompt's commands).
    void Show(std::wstring_view call, HRESULT hr, std::wstring_view value);
    // A check without a result code (threads, references).
    void Check(std::wstring_view what, bool ok);
    bool AllOk() const { return m_failures == 0; }
    int Failures() const { return m_failures; }

  private:
    void Line(const std::wstring& text);

    FILE* m_out;
    int m_step = 0;
    int m_failures = 0;
};

// The scripted scenario over SimulatedPlant::MakeDefault() with "PC9" as this computer: prefixes,
// reads through several prefixes, a switch-over of the redundant pair, a host going down, a
// package change with its settling delay (its one timed wait of 45000 ms from the notification, no
// reload 1 ms before its end, one reload at it), and a second package change left waiting for the
// release. Over another plant or computer the job refuses to run, which is a failed step.
bool RunMainJob(DemoHost& host, Report& report);

// The redundancy service's view from the plant: of each server the first host that is up is
// master (kRedundancyStateFirstRank), the second (when up) standby (kRedundancyStateLowerRank), a
// host that is down gone (kRedundancyStateNone).
void SetRedundancyStatesFromHosts(DemoHost& host);

// Over any plant: the redundancy states from the hosts (SetRedundancyStatesFromHosts), the
// prefixes, and one read of every tag of every server, each expected to give the plant's record:
// the own server's through the local server, any other's through its first host that is up, and
// RPC_E_DISCONNECTED for a server without a host that is up.
bool RunPlantTour(DemoHost& host, Report& report);

// The status table (host/server_status.h) of the host's plant: the states as the stand-in
// redundancy service reports them, the reads made through host.Read.
std::wstring StatusTable(DemoHost& host);

// Reads commands from `in` until "quit" or the end of the input.
void RunInteractive(DemoHost& host, Report& report, FILE* in);

// Releases the object and reports threads, proxies, registrations and module locks left.
bool ReportShutdown(DemoHost& host, Report& report);

}  // namespace ttmx::host
