// The wire trace against sigrok-cli, shared by the workbench and window suites: a shell command
// run with a time limit, and the edges sigrok reads back from a VCD file compared with the trace's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "link/vcdtrace.h"

namespace tornivel::test
{

// A file's bytes, whole (empty when it cannot be read).
inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Ran {
    int status = -1;
    std::string out;
};

// Runs a shell command with a time limit; standard output is captured, standard error kept apart.
inline Ran shell(const std::string& command, const std::string& errFile = "/dev/null")
{
    Ran r;
    const std::string cmd = "timeout 60 " + command + " 2>" + errFile;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int raw = ::pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

inline bool haveTool(const char* name)
{
    const int raw = std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

using Edges = std::vector<std::pair<std::uint64_t, bool>>;

// What sigrok-cli reads from a VCD file at 1 MHz (the trace's nanoseconds divided by 1000),
// written back as VCD: each channel's changes by the name it declares, in its time unit.
struct SigrokRead {
    Ran ran;
    std::uint64_t unitNanos = 0;
    std::map<std::string, Edges> edges;
};

inline SigrokRead sigrokRead(const std::string& file)
{
    SigrokRead s;
    s.ran = shell("sigrok-cli -I vcd:downsample=1000 -i '" + file + "' -O vcd");
    // sigrok's own identifiers, by the channel names it declares.
    std::map<std::string, std::string> nameOf;
    std::istringstream in(s.ran.out);
    std::string line;
    std::uint64_t now = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (w == "$timescale") {
            std::string n, unit;
            words >> n >> unit;
            if (unit == "$end" || unit.empty()) { // "1 us" may come as "1us"
                unit = n.substr(n.find_first_not_of("0123456789"));
                n = n.substr(0, n.find_first_not_of("0123456789"));
            }
            s.unitNanos = std::stoull(n) * (unit == "us" ? 1000 : unit == "ms" ? 1'000'000 : 1);
        } else if (w == "$var") {
            std::string type, width, id, name;
            words >> type >> width >> id >> name;
            nameOf[id] = name;
        } else if (!w.empty() && w[0] == '#') {
            // "#12 1! 0\"": the time, then each change as a value and an identifier.
            now = std::stoull(w.substr(1));
            std::string tok;
            while (words >> tok)
                if ((tok[0] == '0' || tok[0] == '1') && nameOf.count(tok.substr(1)))
                    s.edges[nameOf[tok.substr(1)]].push_back({now, tok[0] == '1'});
        }
    }
    return s;
}

// sigrok-cli reads `file` back with the edges of `trace`, line by line: the same changes at the
// same times in sigrok's sample period, from the first change from the initial 0 on. A sample
// shows a line's last level in its period, so a pulse that ends within the period it began in
// (the probe's, on a virtual clock, take no time at all) is not seen.
inline void expectSigrokReadsTheEdges(const WireTrace& trace, const std::string& file)
{
    const SigrokRead s = sigrokRead(file);
    ASSERT_EQ(s.ran.status, 0);
    ASSERT_GT(s.unitNanos, 0u) << s.ran.out.substr(0, 400);
    const std::pair<const char*, TraceLine> lines[] = {{"clock", TraceLine::Clock},
                                                       {"data_out", TraceLine::DataOut},
                                                       {"data_in", TraceLine::DataIn},
                                                       {"vpp", TraceLine::Vpp}};
    for (const auto& [name, which] : lines) {
        SCOPED_TRACE(name);
        Edges ours;
        bool level = false;
        for (const WireTrace::Change& c : trace.changes(which)) {
            const std::uint64_t at = c.nanos / 1000 * 1000 / s.unitNanos;
            if (!ours.empty() && ours.back().first == at) {
                ours.back().second = c.level; // the period's last level
                if (ours.size() >= 2 ? ours[ours.size() - 2].second == c.level : !c.level) ours.pop_back();
            } else if (c.level != level) {
                ours.push_back({at, c.level});
            }
            level = ours.empty() ? false : ours.back().second;
        }
        Edges theirs;
        level = false;
        const auto found = s.edges.find(name);
        if (found != s.edges.end())
            for (const auto& e : found->second) {
                if (e.second == level) continue;
                level = e.second;
                theirs.push_back(e);
            }
        ASSERT_GE(ours.size(), 4u);
        EXPECT_EQ(theirs, ours);
    }
}

} // namespace tornivel::test
