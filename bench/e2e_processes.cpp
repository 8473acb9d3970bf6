/*
 * Runs a child to its end and collects what it printed and what the kernel counted for it, and
 * reads this process's own clock, memory and path. run() stamps the start on the steady clock, and
 * said_ms() subtracts that stamp from the absolute nanoseconds a child printed.
 */
#include "e2e_processes.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

std::int64_t now_ns()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// The field must include its colon, because the number is parsed right after it: "VmRSS:   5120
// kB" gives 5120, with the blanks skipped and the unit ignored.
long status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

std::string self_path()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

ChildResult run(const std::vector<std::string>& args, bool pass_output)
{
    ChildResult result;
    int out[2];
    if (pipe(out) != 0)
        return result;
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // fork, not posix_spawn: a child that shared this process's memory until it ran its own
    // program would be reported with this process's peak as its own.
    result.started_ns = now_ns();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!pass_output)
            dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // While this end stays open here, read() below would never see the end of the output.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return result;
    }
    std::string text;
    char buffer[4096];
    // Read to the end before waiting: a child blocked on a full pipe would never exit. With
    // pass_output the pipe carries nothing.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.ended_ns = now_ns();
    result.max_rss_kb = usage.ru_maxrss;
    result.cpu_ms = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Only the first blank splits, so a value may contain blanks; a repeated key keeps its
        // last value.
        const auto space = line.find(' ');
        if (space != std::string::npos)
            result.said[line.substr(0, space)] = line.substr(space + 1);
    }
    return result;
}

double said_ms(const ChildResult& r, const std::string& key)
{
    const auto found = r.said.find(key);
    if (found == r.said.end())
        return -1;
    return double(std::stoll(found->second) - r.started_ns) / 1e6;
}

double said_number(const ChildResult& r, const std::string& key)
{
    const auto found = r.said.find(key);
    return found == r.said.end() ? -1 : std::stod(found->second);
}

} // namespace e2e
