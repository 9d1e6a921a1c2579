/*
 * Finds, stages, verifies and installs updates, and asks the service whether the running version
 * is outdated. An update reaches the installer by two routes. install_update_command goes from
 * check to install in one call, while run_update_staging leaves a verified archive in
 * ctx.pending_update for restart_to_update_command or for the exit step. On each route the offered
 * version is compared before the download, and the archive is verified right before it is
 * installed. A successful restart does not return, so whatever restart gives back is reported as
 * an error.
 */
#include "app/update_commands.h"

#include <future>

#include "app/app_context.h"
#include "update/version_gate.h"

namespace corvane::app {
namespace {

using update::Version;

// An app version that does not parse becomes a default Version, so callers have no failure to
// handle.
Version running_version(const AppContext& ctx) {
  auto v = update::parse_version(ctx.app_version);
  return v ? *v : Version{};
}

// After an install the folder holds a newer version than the one running; an update is only
// worth anything above what is installed now.
Version installed_version(const AppContext& ctx) {
  Version installed = running_version(ctx);
  if (!ctx.installer) return installed;
  if (auto text = ctx.installer->installed_version()) {
    // The higher version wins: with 1.2.0 running and 1.3.0 on disk the result is 1.3.0. Disk text
    // that is absent, unparseable or older changes nothing.
    if (auto on_disk = update::parse_version(*text); on_disk && update::newer_than(*on_disk, installed)) installed = *on_disk;
  }
  return installed;
}

// Without a configured http_get this returns a function that fails each request, so callers meet
// an ordinary error on their usual path.
update::HttpGet http(const AppContext& ctx) {
  if (ctx.http_get) return ctx.http_get;
  return [](const update::HttpRequest&) -> std::expected<update::HttpReply, std::string> {
    return std::unexpected(std::string("no network in this build"));
  };
}

std::expected<update::Updater, std::string> make_updater(const AppContext& ctx) {
  return update::Updater::make(ctx.updater_settings, http(ctx));
}

std::string unparseable(const std::string& offered, const std::string& why) {
  return "refusing update: unparseable version " + offered + " (" + why + ")";
}

std::expected<void, std::string> install(AppContext& ctx, const StagedUpdate& staged) {
  if (!ctx.installer) return std::unexpected(std::string("updates cannot be installed in this build"));
  return ctx.installer->install(staged.archive, staged.release.version);
}

// Main thread: the window state is kept, then the process is replaced. Returns only on failure.
std::string restart(AppContext& ctx) {
  // Has to come before the restart, which does not return on success. A failed save does not stop
  // it.
  if (ctx.window_state) (void)ctx.window_state->save();
  if (!ctx.installer) return "updates cannot be installed in this build";
  return ctx.installer->restart();
}

// Posts restart to the main thread and waits for its text. The promise is set only when restart
// returns, that is, when it failed.
std::string restart_from_worker(AppContext& ctx) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto result = done->get_future();
  auto posted = ctx.host.post_to_main([&ctx, done] { done->set_value(restart(ctx)); });
  if (!posted) return posted.error();
  return result.get();
}

}  // namespace

update::VersionGate version_gate(AppContext& ctx) {
  return update::version_gate(ctx.service_origin, running_version(ctx), http(ctx));
}

bool version_gate_outdated(AppContext& ctx) { return version_gate(ctx).outdated; }

CommandResult version_status_command(AppContext& ctx) { return nlohmann::json(update::to_json(version_gate(ctx))); }

CommandResult check_for_updates_command(AppContext& ctx) {
  const Version running = running_version(ctx);
  // Starts as the answer for no update, which the two early returns below send unchanged.
  nlohmann::ordered_json info;
  info["current"] = update::to_string(running);
  info["available"] = false;
  info["version"] = nullptr;
  info["notes"] = nullptr;
  auto updater = make_updater(ctx);
  if (!updater) return std::unexpected(updater.error());
  auto offer = updater->check(running);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return nlohmann::json(info);
  const update::Release& release = **offer;
  auto offered = update::parse_version(release.version);
  if (!offered) return std::unexpected(unparseable(release.version, offered.error()));
  // Measured against the running version, not the one on disk: an offered 1.3.0 is still announced
  // while 1.2.0 runs, even if 1.3.0 is already installed.
  if (!update::newer_than(*offered, running)) return nlohmann::json(info);
  info["available"] = true;
  info["version"] = release.version;
  if (release.notes) info["notes"] = *release.notes;
  return nlohmann::json(info);
}

CommandResult install_update_command(AppContext& ctx) {
  const Version running = running_version(ctx);
  auto updater = make_updater(ctx);
  if (!updater) return std::unexpected(updater.error());
  auto offer = updater->check(running);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return std::unexpected(std::string("No update available."));
  StagedUpdate update{std::move(**offer), {}};
  auto offered = update::parse_version(update.release.version);
  if (!offered) return std::unexpected(unparseable(update.release.version, offered.error()));
  // An offer equal to or below the running version stops here, before anything is downloaded.
  if (!update::newer_than(*offered, running)) {
    return std::unexpected("refusing update: offered version " + update::to_string(*offered) +
                           " is not newer than the installed " + update::to_string(running));
  }
  auto archive = updater->download(update.release);
  if (!archive) return std::unexpected(archive.error());
  update.archive = std::move(*archive);
  if (auto verified = updater->verify(update.release, update.archive); !verified) return std::unexpected(verified.error());
  if (auto installed = install(ctx, update); !installed) return std::unexpected(installed.error());
  // What was staged is older than what now lies installed: it must not follow at exit.
  (void)ctx.pending_update.take();
  // The new version is installed by now, so an error from here means only that the old process is
  // still running.
  return std::unexpected(restart_from_worker(ctx));
}

CommandResult pending_update_command(AppContext& ctx) {
  if (auto version = ctx.pending_update.version()) return *version;
  return nullptr;
}

CommandResult restart_to_update_command(AppContext& ctx) {
  // Takes the update out of pending_update, and only a failed verify or install puts it back.
  // After a successful install nothing stays behind to be installed again at exit, even if the
  // restart fails.
  auto staged = ctx.pending_update.take();
  if (!staged) return std::unexpected(std::string("No update is waiting."));
  auto installed = [&]() -> std::expected<void, std::string> {
    auto updater = make_updater(ctx);
    if (!updater) return std::unexpected(updater.error());
    // Staging verified this archive once already; the check is repeated because the archive has
    // been waiting since then.
    if (auto verified = updater->verify(staged->release, staged->archive); !verified) return verified;
    return install(ctx, *staged);
  }();
  if (!installed) {
    ctx.pending_update.put(std::move(*staged));
    return std::unexpected(installed.error());
  }
  return std::unexpected(restart(ctx));
}

// Closes only the window. The staged update stays in pending_update and can still be installed
// later.
CommandResult update_later_command(AppContext& ctx) {
  ctx.windows.close(std::string(update_ready_window.label));
  return nullptr;
}

void run_update_staging(AppContext& ctx) {
  auto updater = make_updater(ctx);
  if (!updater) return;
  auto offer = updater->check(running_version(ctx));
  if (!offer || !*offer) return;
  update::Release release = std::move(**offer);
  auto offered = update::parse_version(release.version);
  // Measured against the disk: with 1.2.0 running and 1.3.0 installed, an offered 1.3.0 is not
  // downloaded again.
  if (!offered || !update::newer_than(*offered, installed_version(ctx))) return;
  auto archive = updater->download(release);
  if (!archive || !updater->verify(release, *archive)) return;
  // Stored before the window is posted, so pending_update_command can already name the version
  // when the window opens.
  ctx.pending_update.put({std::move(release), std::move(*archive)});
  (void)ctx.host.post_to_main([&ctx] { (void)ctx.windows.open_update_ready(); });
}

void run_version_gate_check(AppContext& ctx) {
  if (!version_gate_outdated(ctx)) return;
  (void)ctx.host.post_to_main([&ctx] { (void)ctx.windows.open_outdated(); });
}

void install_staged_update_at_exit(AppContext& ctx, const StagedUpdate& staged) {
  auto offered = update::parse_version(staged.release.version);
  // Compared again because the version on disk may have changed since staging; a staged update
  // that is no longer newer is dropped.
  if (!offered || !update::newer_than(*offered, installed_version(ctx))) return;
  auto updater = make_updater(ctx);
  if (!updater || !updater->verify(staged.release, staged.archive)) return;
  (void)install(ctx, staged);
}

}  // namespace corvane::app
