// Running a helper program of the tests in a child process with its output captured.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

struct ChildResult {
    int status = -1;     // as waitpid gives it
    std::string output;  // standard output and standard error, interleaved
};

// Runs arguments[0] (a path) with the environment variables given, their standard output and
// standard error captured together.
inline ChildResult KxRunCapturingOutput(const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& variables) {
    std::vector<std::string> argumentCopies = arguments;
    std::vector<std::string> variableCopies = variables;
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variableCopies) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    ChildResult result;
    int pipeFds[2];
    if (argv.size() < 2 || pipe(pipeFds) != 0) {
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    while (waitpid(child, &result.status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

// This process's environment without the variables named by the prefixes, followed by extra.
inline std::vector<std::string> KxEnvironmentWithout(const std::vector<std::string>& prefixes,
                                                     const std::vector<std::string>& extra) {
    std::vector<std::string> variables = extra;
    for (char** entry = environ; *entry; ++entry) {
        bool dropped = false;
        for (const std::string& prefix : prefixes) {
            dropped = dropped || std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0;
        }
        if (!dropped) {
            variables.emplace_back(*entry);
        }
    }
    return variables;
}
