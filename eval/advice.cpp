/*
 * Puts a case to explain as a read request, applies each piece of advice in turn to that same
 * request, and carries the resulting region, point and reference height into a copy of the case.
 */
#include "advice.hpp"

#include "explain.hpp"

#include <stdexcept>

namespace quorvel::eval {

std::optional<Advised> advise(const Case& c) {
  cli::ReadRequest request;
  request.captures = c.captures;
  request.point = c.point;
  request.region = c.region;
  request.reference_height = c.reference_height;
  const cli::ExplainedReading explained = cli::explain(request);
  if (explained.advice.empty())
    return std::nullopt;
  for (const cli::Advice& a : explained.advice)
    cli::apply(a, request);
  Advised advised{{}, c};
  // The request's region was filled from the case above, hence the plain dereference.
  advised.changed.region = *request.region;
  advised.changed.point = request.point;
  advised.changed.reference_height = request.reference_height;
  for (const cli::Advice& a : explained.advice)
    advised.parameters.push_back(a.parameter);
  return advised;
}

std::string parameters_text(const std::vector<std::string>& parameters) {
  std::string text;
  for (const std::string& p : parameters)
    text += (text.empty() ? "" : " + ") + p;
  return text;
}

} // namespace quorvel::eval
