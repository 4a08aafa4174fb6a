// fake_chat_server: a chat-completions service for the end-to-end run of the real program.
//
//   fake_chat_server PORT CONTENT_FILE REQUESTS_FILE
//
// Listens on 127.0.0.1:PORT (0 picks a free port) and prints the port on the first line of its
// standard output once it accepts connections. Every POST (any path, normally
// /v1/chat/completions) is answered with a chat completion whose choices[0].message.content is
// the text of CONTENT_FILE, read anew for each request (a missing file gives null content).
// Each received request body is appended to REQUESTS_FILE as one line of compact JSON (bodies
// that are not JSON are written as a JSON string). Runs until SIGTERM or SIGINT.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "fakes/fake_chat_server.h"

namespace {

httplib::Server* g_server = nullptr;

void on_signal(int) {
    if (g_server != nullptr) g_server->stop();
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: fake_chat_server PORT CONTENT_FILE REQUESTS_FILE\n";
        return 2;
    }
    const int wanted_port = std::stoi(argv[1]);
    const std::string content_file = argv[2];
    const std::string requests_file = argv[3];
    std::mutex write_mutex;

    httplib::Server server;
    server.Post(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(write_mutex);
            std::ofstream out(requests_file, std::ios::app);
            const auto parsed = nlohmann::json::parse(req.body, nullptr, false);
            out << (parsed.is_discarded() ? nlohmann::json(req.body) : parsed)
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                << '\n';
        }
        res.set_content(zuxa::fakes::FakeChatServer::completion_body(read_file(content_file)),
                        "application/json");
    });

    int port = wanted_port;
    if (wanted_port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", wanted_port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "fake_chat_server: cannot listen on 127.0.0.1:" << wanted_port << "\n";
        return 1;
    }
    g_server = &server;
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::cout << port << std::endl;
    server.listen_after_bind();
    return 0;
}
