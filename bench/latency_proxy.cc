// A TCP proxy on loopback that delays every byte by a fixed time in each direction, so that a
// benchmark sees a network's round trip (twice the delay) where the kernel offers no netem:
//   latency_proxy LISTEN_PORT TARGET_PORT DELAY_MS
// It prints "listening" once it accepts connections, and runs until killed. Bytes keep their
// order; the bandwidth is whatever loopback gives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the sender closed its side
};

// One direction: a reader stamps each chunk with the time it may go, a writer sends it then.
void Pump(int from, int to, std::chrono::milliseconds delay) {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Chunk> queue;
  std::thread writer([&] {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !queue.empty(); });
        chunk = std::move(queue.front());
        queue.pop_front();
      }
      std::this_thread::sleep_until(chunk.due);
      if (chunk.bytes.empty()) {
        shutdown(to, SHUT_WR);
        return;
      }
      const char* data = chunk.bytes.data();
      std::size_t left = chunk.bytes.size();
      while (left > 0) {
        ssize_t put = send(to, data, left, MSG_NOSIGNAL);
        if (put <= 0) return;
        data += put;
        left -= static_cast<std::size_t>(put);
      }
    }
  });
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = recv(from, buffer, sizeof buffer, 0);
    std::lock_guard lock(mutex);
    queue.push_back({Clock::now() + delay, got > 0 ? std::string(buffer, got) : std::string()});
    ready.notify_one();
    if (got <= 0) break;
  }
  writer.join();
}

int Connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return -1;
  }
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: latency_proxy LISTEN_PORT TARGET_PORT DELAY_MS\n");
    return 2;
  }
  int listen_port = std::atoi(argv[1]);
  int target_port = std::atoi(argv[2]);
  std::chrono::milliseconds delay(std::atoi(argv[3]));
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(listen_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0) {
    std::perror("latency_proxy: listen");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int server = Connect(target_port);
    if (server < 0) {
      close(client);
      continue;
    }
    std::thread([client, server, delay] {
      std::thread back(Pump, server, client, delay);
      Pump(client, server, delay);
      back.join();
      close(client);
      close(server);
    }).detach();
  }
}
