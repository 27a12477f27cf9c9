/*
 * Assembles the records that describe a service and its actions. A `ServiceBuilder` is passed by
 * value through `add_action`, which returns the extended builder, and `build` finally splits it
 * into the service's config and the full action specs. The config refers to actions by name only,
 * so both halves are needed to register a service.
 */
#include "velk/proc/definitions.hpp"

namespace velk::proc {
namespace {
std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::vector<std::string>> unless_empty(std::vector<std::string> list) {
  if (list.empty()) return std::nullopt;
  return list;
}
}  // namespace

ActionSpec new_action_spec(std::string name, std::string script) {
  ActionSpec spec;
  spec.name = std::move(name);
  spec.script = std::move(script);
  return spec;
}

ServiceBuilder add_action(ServiceBuilder builder, ActionSpec spec) {
  // The name has to be copied before the next line moves the spec away.
  builder.action_names.push_back(spec.name);
  builder.action_specs.push_back(std::move(spec));
  return builder;
}

std::pair<ServiceConfig, std::vector<ActionSpec>> build(ServiceBuilder builder) {
  ServiceConfig config;
  config.context_name = std::move(builder.context_name);
  ServiceDefinition& service = config.service;
  service.name = std::move(builder.name);
  service.description = unless_empty(std::move(builder.description));
  service.status = unless_empty(std::move(builder.status));
  service.class_ = unless_empty(std::move(builder.class_));
  service.actions = unless_empty(std::move(builder.action_names));
  // One non-empty list is enough to create the record, and the other list then stays absent inside
  // it. With `requires_` = {"db"} and no `after`, the result encodes as {"requires":["db"]}.
  if (!builder.requires_.empty() || !builder.after.empty()) {
    ServiceDependencies deps;
    deps.after = unless_empty(std::move(builder.after));
    deps.requires_ = unless_empty(std::move(builder.requires_));
    service.dependencies = std::move(deps);
  }
  // The manager reads a missing flag as false; an explicit false is never sent.
  if (builder.critical) service.critical = true;
  return {std::move(config), std::move(builder.action_specs)};
}

}  // namespace velk::proc
