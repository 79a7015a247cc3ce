// The converter's table: for each filter list given, how many of its
// filters were translated into the engine's rules, how many were left out
// and why.
//   filter_table LIST...

#include <glib.h>

#include <cstdio>
#include <string>

#include "browser/FilterList.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIST...\n", argv[0]);
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(argv[i], &text, &length, nullptr)) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
    const gint64 started = g_get_monotonic_time();
    const brisvane::FilterConversion conversion = brisvane::ConvertFilterList(std::string(text, length));
    const double ms = (g_get_monotonic_time() - started) / 1000.0;
    g_free(text);
    const std::size_t filters = conversion.translated + conversion.Skipped();
    std::printf("\n%s: %zu filters, %zu translated (%.1f %%) into %zu engine rules, %zu left out; %.0f ms\n\n",
                argv[i], filters, conversion.translated, 100.0 * conversion.translated / filters,
                conversion.engineRules, conversion.Skipped(), ms);
    std::printf("Of the translated, %zu generic hiding filters wait for a page with their id or class "
                "(a table of their own, not the engine's rules).\n\n",
                conversion.tableSelectors);
    std::printf("| left out | filters |\n|---|---:|\n");
    for (const auto& [why, count] : conversion.skipped) std::printf("| %s | %zu |\n", why.c_str(), count);
  }
  return 0;
}
