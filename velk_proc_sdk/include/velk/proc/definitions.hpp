#pragma once
// What the process manager is told about a service and its actions. Members are
// declared in wire order; an absent optional member is left out when written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "velk/json/record.hpp"

namespace velk::proc {

/// An element of `depends_on`.
struct ActionDependency {
  std::string action{};
  std::optional<std::string> dep_type{};
};

/// How often and how patiently a health check probes.
struct HealthCheckPolicy {
  std::optional<std::int64_t> interval_ms{};
  std::optional<std::int64_t> retries{};
  std::optional<std::int64_t> start_period_ms{};
  std::optional<std::int64_t> timeout_ms{};
};

/// One way of telling that an action is healthy.
struct HealthCheck {
  std::optional<std::string> action{};
  std::optional<HealthCheckPolicy> health_check_policy{};
  std::optional<std::string> http_url{};
  std::optional<std::string> openrpc_http_url{};
  std::optional<std::string> openrpc_socket{};
  std::optional<std::int64_t> tcp_port{};
};

/// What to clear away before an action starts.
struct KillOther {
  std::optional<std::string> action{};
  std::optional<std::vector<std::int64_t>> port{};
  std::optional<std::vector<std::string>> process_filters{};
  std::optional<std::vector<std::string>> socket{};
};

/// How an action is retried after a failure.
struct RetryPolicy {
  std::optional<bool> backoff{};
  std::optional<std::int64_t> delay_ms{};
  std::optional<std::int64_t> max_attempts{};
  std::optional<std::int64_t> max_delay_ms{};
  std::optional<std::int64_t> stability_period_ms{};
  std::optional<std::int64_t> start_timeout_ms{};
};

/// When an action runs, if not once at start.
struct SchedulePolicy {
  std::optional<std::string> cron{};
  std::optional<std::int64_t> end_time{};
  std::optional<std::int64_t> interval_ms{};
  std::optional<std::int64_t> nr_of_instances{};
  std::optional<std::int64_t> start_time{};
};

/// One program for the process manager to run.
struct ActionSpec {
  std::optional<std::vector<ActionDependency>> depends_on{};
  std::optional<std::string> description{};
  std::optional<std::string> dir{};
  std::optional<std::map<std::string, std::string>> env{};
  std::optional<std::vector<HealthCheck>> health_checks{};
  std::optional<std::string> interpreter{};
  std::optional<bool> is_process{};
  std::optional<KillOther> kill_other{};
  std::optional<std::int64_t> log_level_max{};
  std::string name{};
  std::optional<RetryPolicy> retry_policy{};
  std::optional<SchedulePolicy> schedule_policy{};
  std::string script{};
  std::optional<std::string> stop_signal{};
  std::optional<std::int64_t> stop_timeout_ms{};
  std::optional<std::vector<std::string>> tags{};
  std::optional<std::int64_t> timeout_ms{};
  std::optional<bool> tty{};
};

/// Ordering and exclusion between services.
struct ServiceDependencies {
  std::optional<std::vector<std::string>> after{};
  std::optional<std::vector<std::string>> conflicts{};
  std::optional<std::vector<std::string>> requires_{};
  std::optional<std::vector<std::string>> wants{};
};

/// A service: a named group of actions, listed by name.
struct ServiceDefinition {
  std::optional<std::vector<std::string>> actions{};
  std::optional<std::string> class_{};
  std::optional<bool> critical{};
  std::optional<ServiceDependencies> dependencies{};
  std::optional<std::string> description{};
  std::string name{};
  std::optional<std::string> status{};
};

/// What `service.set` carries.
struct ServiceConfig {
  std::string context_name{};
  ServiceDefinition service{};
};

/// An action with `name` and `script` copied in and every optional member absent.
ActionSpec new_action_spec(std::string name, std::string script);

/// Assembles a service together with its actions; never sent itself. Made with its five
/// texts filled in, its lists empty and `critical` false.
struct ServiceBuilder {
  std::string context_name{};
  std::string name{};
  std::string description{};
  std::string status{};
  std::string class_{};
  std::vector<std::string> action_names{};
  std::vector<ActionSpec> action_specs{};
  std::vector<std::string> requires_{};
  std::vector<std::string> after{};
  bool critical = false;
};

/// Appends `spec` (and its name) to the builder; the order of calls is the order of
/// `actions` on the wire and of registration.
ServiceBuilder add_action(ServiceBuilder builder, ActionSpec spec);

/// The `ServiceConfig` of the builder, leaving out empty texts and lists, and the
/// action specifications in the order they were added.
std::pair<ServiceConfig, std::vector<ActionSpec>> build(ServiceBuilder builder);

}  // namespace velk::proc

template <>
struct velk::json::Record<velk::proc::ActionDependency> {
  using T = velk::proc::ActionDependency;
  static constexpr std::string_view name = "ActionDependency";
  static constexpr auto members = std::tuple{
      velk::json::member("action", &T::action),
      velk::json::member("dep_type", &T::dep_type),
  };
};

template <>
struct velk::json::Record<velk::proc::HealthCheckPolicy> {
  using T = velk::proc::HealthCheckPolicy;
  static constexpr std::string_view name = "HealthCheckPolicy";
  static constexpr auto members = std::tuple{
      velk::json::member("interval_ms", &T::interval_ms),
      velk::json::member("retries", &T::retries),
      velk::json::member("start_period_ms", &T::start_period_ms),
      velk::json::member("timeout_ms", &T::timeout_ms),
  };
};

template <>
struct velk::json::Record<velk::proc::HealthCheck> {
  using T = velk::proc::HealthCheck;
  static constexpr std::string_view name = "HealthCheck";
  static constexpr auto members = std::tuple{
      velk::json::member("action", &T::action),
      velk::json::member("health_check_policy", &T::health_check_policy),
      velk::json::member("http_url", &T::http_url),
      velk::json::member("openrpc_http_url", &T::openrpc_http_url),
      velk::json::member("openrpc_socket", &T::openrpc_socket),
      velk::json::member("tcp_port", &T::tcp_port),
  };
};

template <>
struct velk::json::Record<velk::proc::KillOther> {
  using T = velk::proc::KillOther;
  static constexpr std::string_view name = "KillOther";
  static constexpr auto members = std::tuple{
      velk::json::member("action", &T::action),
      velk::json::member("port", &T::port),
      velk::json::member("process_filters", &T::process_filters),
      velk::json::member("socket", &T::socket),
  };
};

template <>
struct velk::json::Record<velk::proc::RetryPolicy> {
  using T = velk::proc::RetryPolicy;
  static constexpr std::string_view name = "RetryPolicy";
  static constexpr auto members = std::tuple{
      velk::json::member("backoff", &T::backoff),
      velk::json::member("delay_ms", &T::delay_ms),
      velk::json::member("max_attempts", &T::max_attempts),
      velk::json::member("max_delay_ms", &T::max_delay_ms),
      velk::json::member("stability_period_ms", &T::stability_period_ms),
      velk::json::member("start_timeout_ms", &T::start_timeout_ms),
  };
};

template <>
struct velk::json::Record<velk::proc::SchedulePolicy> {
  using T = velk::proc::SchedulePolicy;
  static constexpr std::string_view name = "SchedulePolicy";
  static constexpr auto members = std::tuple{
      velk::json::member("cron", &T::cron),
      velk::json::member("end_time", &T::end_time),
      velk::json::member("interval_ms", &T::interval_ms),
      velk::json::member("nr_of_instances", &T::nr_of_instances),
      velk::json::member("start_time", &T::start_time),
  };
};

template <>
struct velk::json::Record<velk::proc::ActionSpec> {
  using T = velk::proc::ActionSpec;
  static constexpr std::string_view name = "ActionSpec";
  static constexpr auto members = std::tuple{
      velk::json::member("depends_on", &T::depends_on),
      velk::json::member("description", &T::description),
      velk::json::member("dir", &T::dir),
      velk::json::member("env", &T::env),
      velk::json::member("health_checks", &T::health_checks),
      velk::json::member("interpreter", &T::interpreter),
      velk::json::member("is_process", &T::is_process),
      velk::json::member("kill_other", &T::kill_other),
      velk::json::member("log_level_max", &T::log_level_max),
      velk::json::member("name", &T::name),
      velk::json::member("retry_policy", &T::retry_policy),
      velk::json::member("schedule_policy", &T::schedule_policy),
      velk::json::member("script", &T::script),
      velk::json::member("stop_signal", &T::stop_signal),
      velk::json::member("stop_timeout_ms", &T::stop_timeout_ms),
      velk::json::member("tags", &T::tags),
      velk::json::member("timeout_ms", &T::timeout_ms),
      velk::json::member("tty", &T::tty),
  };
};

template <>
struct velk::json::Record<velk::proc::ServiceDependencies> {
  using T = velk::proc::ServiceDependencies;
  static constexpr std::string_view name = "ServiceDependencies";
  static constexpr auto members = std::tuple{
      velk::json::member("after", &T::after),
      velk::json::member("conflicts", &T::conflicts),
      velk::json::member("requires", &T::requires_),
      velk::json::member("wants", &T::wants),
  };
};

template <>
struct velk::json::Record<velk::proc::ServiceDefinition> {
  using T = velk::proc::ServiceDefinition;
  static constexpr std::string_view name = "ServiceDefinition";
  static constexpr auto members = std::tuple{
      velk::json::member("actions", &T::actions),
      velk::json::member("class", &T::class_),
      velk::json::member("critical", &T::critical),
      velk::json::member("dependencies", &T::dependencies),
      velk::json::member("description", &T::description),
      velk::json::member("name", &T::name),
      velk::json::member("status", &T::status),
  };
};

template <>
struct velk::json::Record<velk::proc::ServiceConfig> {
  using T = velk::proc::ServiceConfig;
  static constexpr std::string_view name = "ServiceConfig";
  static constexpr auto members = std::tuple{
      velk::json::member("context_name", &T::context_name),
      velk::json::member("service", &T::service),
  };
};
