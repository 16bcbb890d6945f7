#include "web/server/route_services.h"

#include "web/server/reply_texts.h"

namespace web {

long WorkerOutputs::sendStatusPage(const RequestContext& ctx, int code, const char* title, const char* text) const {
  return output(ctx.worker).sendStatusPage(ctx.upgraded, ctx.socket, code, title, text);
}

long WorkerOutputs::sendNotFound(const RequestContext& ctx) const {
  return sendStatusPage(ctx, kStatusNotFound, kNotFoundTitle, kNotFoundText);
}

}  // namespace web
