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
  Advised advised{{}, c};
  for (const cli::Advice& a : explained.advice) {
    const std::vector<std::int32_t>& v = a.value;
    if (a.parameter == "region" && v.size() == 4)
      advised.changed.region = {v[0], v[1], v[2], v[3]};
    else if (a.parameter == "point" && v.size() == 2)
      advised.changed.point = {v[0], v[1]};
    else if (a.parameter == "reference_height" && v.size() == 1)
      advised.changed.reference_height = v[0];
    else
      throw std::runtime_error(c.id + ": explain advised an unknown parameter " + a.parameter);
    advised.parameters.push_back(a.parameter);
  }
  return advised;
}

std::string parameters_text(const std::vector<std::string>& parameters) {
  std::string text;
  for (const std::string& p : parameters)
    text += (text.empty() ? "" : " + ") + p;
  return text;
}

} // namespace quorvel::eval
