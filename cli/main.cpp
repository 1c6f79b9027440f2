// Process entry: runs the command line and maps every outcome to an exit status.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/run_cli.hpp"
#include "core/fatal.hpp"
#include "core/log.hpp"
#include "core/utils/console.hpp"

namespace {

constexpr int kInternalError = 101;

int fatal(const std::string& message) {
  vexa_core::console::err("vexa: fatal error: " + message + "\n");
  return kInternalError;
}

int run(const std::vector<std::string>& args) {
  std::set_terminate([] {
    vexa_core::console::err("vexa: fatal error: unexpected termination\n");
    std::_Exit(kInternalError);
  });
  int status;
  try {
    vexa_core::log::init_from_env();
    status = vexa_cli::run_cli(args);
  } catch (const vexa_core::FatalError& e) {
    status = fatal(e.what());
  } catch (const std::exception& e) {
    status = fatal(std::string("internal error: ") + e.what());
  } catch (...) {
    status = fatal("internal error: unknown exception");
  }
  vexa_core::console::flush();
  return status;
}

}  // namespace

#ifdef _WIN32
// The arguments as the system holds them (UTF-16), turned into UTF-8 whatever the code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(vexa_core::console::utf8_from_wide(argv[i]));
  return run(args);
}
#else
int main(int argc, char** argv) {
  // A closed output pipe (vexa list | head) must end quietly, not kill the process mid-write.
  std::signal(SIGPIPE, SIG_IGN);
  return run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
