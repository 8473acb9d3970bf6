#pragma once

// nginx from the system as the end-to-end benchmark's server, in a process of its own.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace e2e {

// nginx with a configuration of its own in a temporary directory, serving each file of www/ as
// /<name>/utilization/bucket/ over TLS on 127.0.0.1, with a certificate from a CA made for the run.
// Also /<name>-chunked/ (no length, in chunks), /<name>-at-<bytes a second>/ (a slow link) and
// /<name>-gz/ (the file add_gzip() made, as "Content-Encoding: gzip").
class Nginx {
public:
    // Makes the directory and the certificates; throws std::runtime_error when it cannot.
    explicit Nginx(const std::filesystem::path& dir);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    void add(const std::string& name, const std::string& body);
    void add_gzip(const std::string& name);

    // Starts nginx on a port the kernel has just found free (another, should someone take it
    // first) and returns once it answers over TLS. Throws std::runtime_error saying why, with
    // what nginx logged, when it exits or has not answered within a minute.
    void start();
    void stop();

    // The URLs below hold from start() on.
    std::string base(const std::string& name) const;
    std::string url(const std::string& name) const;
    std::size_t size(const std::string& file) const;
    std::string ca() const;

private:
    void write_config() const;
    // False when nginx could not bind the port.
    bool launch();
    std::string logged() const;

    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = 0;
};

} // namespace e2e
