// Norvex Kaelis: the game client's launcher. One window showing the launcher's page.
#include <cstdio>

#include "client/manifest/manifest_keys.hpp"
#include "self_update/launcher_keys.hpp"
#include "platform/process_memory.hpp"
#ifdef _WIN32
#include "host/win/launcher.hpp"
#else
#include "host/gtk/launcher.hpp"
#endif

// The build names the keys (NK_MANIFEST_KEYS), or a header that does for the development launcher.
#ifdef NK_MANIFEST_KEYS_HEADER
#include NK_MANIFEST_KEYS_HEADER
#endif
#ifndef NK_MANIFEST_KEYS
#define NK_MANIFEST_KEYS ""
#endif
// The keys of the launcher's own releases (NK_LAUNCHER_KEYS); none: it never updates itself.
#ifndef NK_LAUNCHER_KEYS
#define NK_LAUNCHER_KEYS ""
#endif

int main(int argc, char** argv) {
  nk::platform::share_one_heap_pool();
  // The keys every manifest must be signed with; none: manifests are read unsigned.
  if (auto pinned = nk::pin_manifest_keys(NK_MANIFEST_KEYS); !pinned) {
    std::fprintf(stderr, "norvex-kaelis: %s\n", pinned.error().c_str());
    return 1;
  }
  if (auto pinned = nk::pin_launcher_keys(NK_LAUNCHER_KEYS); !pinned) {
    std::fprintf(stderr, "norvex-kaelis: %s\n", pinned.error().c_str());
    return 1;
  }
#ifdef _WIN32
  return nk::win::run_launcher(argc, argv);
#else
  return nk::gtk::run_launcher(argc, argv);
#endif
}
