// Diagnostic routes under /debug/ (only with -pprof): what this process can tell about itself.
//
// The process has no built-in sampling profiler or execution tracer, so the CPU profile and the
// trace answer 501. The memory profile is the allocator's own report (malloc_info) beside the
// kernel's view of the process; the task profile lists the threads from /proc.
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "api/api.h"
#include "net/http/replies.h"
#include "storage/page_pool.h"

namespace korvex {
namespace {

std::string pprofReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The value of a "Key:  value" line of /proc/self/status.
std::string pprofStatusField(std::string_view key) {
  std::istringstream in(pprofReadFile("/proc/self/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      size_t v = line.find_first_not_of(" \t", key.size() + 1);
      return v == std::string::npos ? std::string() : line.substr(v);
    }
  }
  return {};
}

bool pprofIsSecretOption(std::string_view name) {
  while (!name.empty() && name.front() == '-') name.remove_prefix(1);
  return name == "password" || name == "admin-password" || name == "add-user-password";
}

// Guards every diagnostic route (behind `auth`): administrators in multi-user mode, local callers
// otherwise.
http::Handler pprofGuard(Api& api, http::Handler next) {
  return [&api, next = std::move(next)](http::Request& r, http::Response& w) {
    if (api.access.multiUser()) {
      auto user = api.access.currentUser(r);
      if (!user || user->Role != "admin") {
        w.writeHeader(403);
        api.jsonErr(w, r, "pprof requires admin role");
        return;
      }
    } else if (!api.access.isLocalRequest(r)) {
      w.writeHeader(403);
      api.jsonErr(w, r, "pprof is localhost-only in single-password mode");
      return;
    }
    next(r, w);
  };
}

void pprofText(http::Response& w, std::string_view body) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  (void)w.write(body);
}

void pprofThreads(http::Response& w) {
  std::string out = "threads: " + pprofStatusField("Threads") + "\n\n";
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string base = std::string("/proc/self/task/") + e->d_name;
      std::string name = pprofReadFile(base + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      std::string stat = pprofReadFile(base + "/stat");
      // The state letter follows the parenthesised command name.
      size_t close = stat.rfind(')');
      char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
      out += std::string("thread ") + e->d_name + " [" + name + "] state " + state + "\n";
    }
    ::closedir(d);
  }
  pprofText(w, out);
}

void pprofHeap(http::Response& w) {
  std::string out = "# process memory (kernel)\n";
  for (const char* key : {"VmPeak", "VmSize", "VmHWM", "VmRSS", "RssAnon", "VmData"}) {
    out += std::string(key) + ": " + pprofStatusField(key) + "\n";
  }
  out += "\n# allocator report (malloc_info)\n";
  char* buf = nullptr;
  size_t len = 0;
  if (FILE* f = ::open_memstream(&buf, &len)) {
    ::malloc_info(0, f);
    std::fclose(f);
    out.append(buf, len);
    std::free(buf);
  }
  pprofText(w, out);
}

void pprofIndex(http::Request& r, http::Response& w) {
  std::string_view name = std::string_view(r.path).substr(std::string_view("/debug/pprof/").size());
  if (name.empty()) {
    pprofText(w,
              "Profiles of this process:\n"
              "  heap          memory: kernel figures and the allocator's report\n"
              "  allocs        the same as heap\n"
              "  goroutine     threads of the process with their states\n"
              "  threadcreate  number of threads\n"
              "  cmdline       command line (passwords redacted)\n"
              "  symbol        program addresses to function names\n"
              "  /debug/runtime  memory and scheduler statistics as JSON\n"
              "Not available on this platform: profile (CPU), trace, block, mutex.\n");
    return;
  }
  if (name == "heap" || name == "allocs") return pprofHeap(w);
  if (name == "goroutine") return pprofThreads(w);
  if (name == "threadcreate") return pprofText(w, "threads: " + pprofStatusField("Threads") + "\n");
  if (name == "block" || name == "mutex") {
    return http::httpError(w, "the " + std::string(name) + " profile is not available on this platform", 501);
  }
  http::httpError(w, "Unknown profile", 404);
}

void pprofCmdline(http::Request&, http::Response& w) {
  std::string raw = pprofReadFile("/proc/self/cmdline");
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t nul = raw.find('\0', start);
    if (nul == std::string::npos) nul = raw.size();
    args.push_back(raw.substr(start, nul - start));
    start = nul + 1;
  }
  args = redactCommandLine(std::move(args));
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += args[i];
  }
  pprofText(w, out);
}

void pprofSymbol(http::Request& r, http::Response& w) {
  std::string list = r.rawQuery;
  if (r.method == "POST") {
    if (auto body = r.readAll()) list = *body;
  }
  std::string out;
  if (list.empty()) {
    pprofText(w, "num_symbols: 1\n");
    return;
  }
  size_t start = 0;
  while (start < list.size()) {
    size_t plus = list.find('+', start);
    if (plus == std::string::npos) plus = list.size();
    std::string word = list.substr(start, plus - start);
    start = plus + 1;
    char* end = nullptr;
    unsigned long long addr = std::strtoull(word.c_str(), &end, 0);
    if (word.empty() || end == nullptr || *end != '\0') continue;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(addr), &info) == 0 || info.dli_sname == nullptr) continue;
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%#llx", addr);
    out += std::string(hex) + " " + (status == 0 && demangled ? demangled : info.dli_sname) + "\n";
    std::free(demangled);
  }
  pprofText(w, out);
}

void pprofUnavailable(http::Request& r, http::Response& w) {
  std::string what = r.path.ends_with("/trace") ? "execution traces" : "CPU profiles";
  http::httpError(w, what + " are not available on this platform", 501);
}

struct HeapFigures {
  uint64_t allocated = 0;  // bytes handed out and not yet freed
  uint64_t inUse = 0;      // bytes of the heap's pages that hold blocks
  uint64_t system = 0;     // bytes the heap has taken from the system
};

// The executable may be linked with jemalloc, whose blocks glibc's mallinfo2 does not see: its own
// counters are read then, found by name so that programs built without it need nothing.
HeapFigures readAllocatorFigures() {
  using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);
  static const auto mallctl = reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
  if (mallctl != nullptr) {
    // The statistics are a snapshot taken when the epoch advances.
    uint64_t epoch = 1;
    size_t epochSize = sizeof epoch;
    mallctl("epoch", &epoch, &epochSize, &epoch, epochSize);
    auto read = [](const char* name) {
      size_t value = 0;
      size_t size = sizeof value;
      return mallctl(name, &value, &size, nullptr, 0) == 0 ? uint64_t(value) : uint64_t(0);
    };
    return {read("stats.allocated"), read("stats.active"), read("stats.mapped")};
  }
  const struct mallinfo2 mi = ::mallinfo2();
  const uint64_t system = mi.arena + mi.hblkhd;
  return {mi.uordblks + mi.hblkhd, system - mi.fordblks, system};
}

// Page images live in a pool of their own, beside the allocator's blocks.
HeapFigures readHeapFigures() {
  HeapFigures heap = readAllocatorFigures();
  const PagePoolStats pages = pagePoolStats();
  heap.allocated += pages.images * kPageSize;
  heap.inUse += pages.images * kPageSize;
  heap.system += pages.chunks * kPagePoolChunkBytes;
  return heap;
}

}  // namespace

void handleRuntimeStats(Api&, http::Request&, http::Response& w) {
  const HeapFigures heap = readHeapFigures();
  constexpr uint64_t kMiB = 1024 * 1024;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int64_t numCpu = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  int64_t threads = std::atoll(pprofStatusField("Threads").c_str());
  if (threads < 1) threads = 1;
  writeJSON(w, [&](JsonWriter& jw) {
    jw.beginObject();
    jw.key("compiler");
    jw.string("g++ " __VERSION__);
    // The allocator has no garbage collector and does not count objects: those members stay 0.
    jw.key("gc_cycles");
    jw.int64(0);
    jw.key("gc_pause_total");
    jw.int64(0);
    jw.key("heap_alloc_mb");
    jw.uint64(heap.allocated / kMiB);
    jw.key("heap_inuse_mb");
    jw.uint64(heap.inUse / kMiB);
    jw.key("heap_objects");
    jw.int64(0);
    jw.key("heap_sys_mb");
    jw.uint64(heap.system / kMiB);
    jw.key("max_parallelism");
    jw.int64(numCpu);
    jw.key("next_gc_mb");
    jw.int64(0);
    jw.key("num_cpu");
    jw.int64(numCpu);
    jw.key("threads");
    jw.int64(threads);
    jw.endObject();
  });
}

std::vector<std::string> redactCommandLine(std::vector<std::string> args) {
  // Passwords given on the command line must not leak through a diagnostic page.
  for (size_t i = 1; i < args.size(); ++i) {
    std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') continue;
    if (a == "--") break;  // no options after this
    size_t eq = a.find('=');
    if (!pprofIsSecretOption(std::string_view(a).substr(0, eq))) continue;
    if (eq != std::string::npos) {
      a = a.substr(0, eq + 1) + "REDACTED";
    } else if (i + 1 < args.size()) {
      args[++i] = "REDACTED";
    }
  }
  return args;
}

void registerPprofRoutes(Router& mux, Api& api) {
  auto wrap = [&api](http::Handler h) { return api.auth(pprofGuard(api, std::move(h))); };
  mux.handle("/debug/pprof/", wrap(pprofIndex));
  mux.handle("/debug/pprof/cmdline", wrap(pprofCmdline));
  mux.handle("/debug/pprof/profile", wrap(pprofUnavailable));
  mux.handle("/debug/pprof/symbol", wrap(pprofSymbol));
  mux.handle("/debug/pprof/trace", wrap(pprofUnavailable));
  mux.handle("/debug/runtime", wrap(api.bind(handleRuntimeStats)));
}

}  // namespace korvex
