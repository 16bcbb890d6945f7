#include "web/displays/scope_spans.h"

namespace web {

void scopeSpansPortable(const ScopeSpanChunk& k, ScopeSpans& out) {
  const int rows = k.count + (k.hasNext ? 1 : 0);
  for (int i = 0; i < rows; ++i) out.row[i] = scopeRowOf(k, k.x[i]);
  if (!k.hasNext) out.row[k.count] = out.row[k.count - 1];  // the picture's last sample: its dot only
  out.steppedCount = 0;
  for (int i = 0; i < k.count; ++i) scopeSpanOf(k, out, i);
}

}  // namespace web
