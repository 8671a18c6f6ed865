#include "ctl/ctl_run.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "ctl/device_selector.h"
#include "ctl/status_shapes.h"

namespace corvane::ctl {
namespace {

using nlohmann::json;

const char* verbName(Verb verb) {
    for (const auto& row : verbTable()) {
        if (row.verb == verb) return row.name;
    }
    return "";
}

// Prints the outcome of a verb: the sentence on standard error unless done,
// and with --json one object on standard output, `fields` merged into it.
int finish(RunContext& ctx, const Invocation& inv, const Outcome& outcome, json fields = json::object()) {
    if (!outcome.done()) ctx.err << "corvanectl: " << outcome.message << "\n";
    if (inv.json) {
        json out = {{"ok", outcome.done()},
                    {"error", outcome.done() ? json(nullptr) : json(outcome.message)},
                    {"exit_code", outcome.exitCode},
                    {"verb", verbName(inv.verb)}};
        out.update(fields);
        ctx.out << out.dump() << "\n";
    }
    ctx.out.flush();
    return outcome.exitCode;
}

// The fields a command verb adds to its JSON object.
json commandFields(const Invocation& inv) {
    json fields = json::object();
    if (inv.verb == Verb::Set) {
        fields["setting"] = inv.setting->name;
        fields["value"] = inv.setting->kind == ValueKind::Key ? json(nullptr) : json(valueText(inv));
    }
    if (inv.verb == Verb::Toggle || inv.verb == Verb::Forget) {
        fields["device"] = inv.all ? json(nullptr) : json(inv.device);
        fields["all"] = inv.all;
    }
    return fields;
}

// The line that follows the last one once the running Corvane has ended: it
// claims nothing about the dongle, until the dongle is followed again.
std::string corvaneEndedLine(const Invocation& inv) {
    const char* sentence = "Corvane has ended; corvanectl follows the dongle by itself";
    if (inv.waybar) return json{{"text", ""}, {"tooltip", sentence}, {"class", "not-running"}}.dump();
    if (inv.json) return json{{"corvane", "ended"}, {"present", nullptr}}.dump();
    return std::string("corvane ended");
}

// Follows whatever can follow the dongle, for as long as the user wants: the
// running Corvane over its channel, or, while none runs, the port opened
// here, which is let go as soon as a Corvane starts (it then connects on its
// next pass) and that Corvane followed instead. Ends with the user's
// interrupt or once the reader has gone.
int watch(RunContext& ctx, const Invocation& inv) {
    StopSignal localStop;
    StopSignal& stop = ctx.stop ? *ctx.stop : localStop;
    if (ctx.followOutput) ctx.followOutput();
    // What each line last showed: per field in text, the whole status in JSON. A report that
    // changes nothing shown (a value told again, a list refreshed unchanged) prints nothing.
    const bool whole = inv.waybar || inv.json;
    std::map<std::string, std::string> shown;
    DongleService* dongle = nullptr;
    const auto lineFor = [&](const std::string& field) {
        const DongleStatus& s = dongle->status();
        return inv.waybar ? waybarJson(s).dump() : inv.json ? statusJson(s).dump() : changeLine(s, field);
    };
    const auto printLine = [&](const std::string& line) {
        ctx.out << line << "\n";
        ctx.out.flush();
        if (!ctx.out) stop.stop();  // the reader has gone
    };
    const auto print = [&](const std::string& field) {
        std::string line = lineFor(field);
        std::string& last = shown[whole ? std::string() : field];
        if (line == last) return;
        last = line;
        printLine(line);
    };
    while (!stop.stopped()) {
        const auto began = std::chrono::steady_clock::now();
        std::unique_ptr<DongleService> current = ctx.openDongle(inv.timeout);
        dongle = current.get();
        // This source is left on the user's interrupt, and (the port held here) once a Corvane starts.
        StopSignal leave;
        const StopSignal::Subscription forwarded = stop.onStop([&leave] { leave.stop(); });
        const std::shared_ptr<void> corvaneWatch =
            dongle->followsCorvane() ? nullptr : ctx.probe.onCorvaneStart([&leave] { leave.stop(); });
        const Outcome opened = dongle->open();
        if (!opened.done() && !whole) ctx.err << "corvanectl: " << opened.message << "\n";
        if (whole) {
            print("present");
        } else {
            ctx.out << statusText(dongle->status());
            ctx.out.flush();
            for (const char* field : {"present", "dongle-state", "le-audio-state", "codec", "devices", "broadcast"}) {
                shown[field] = lineFor(field);
            }
            for (const auto& row : settingTable()) shown[row.name] = lineFor(row.name);
        }
        if (dongle->watch(print, leave)) continue;  // left: stopped, or a Corvane takes the dongle over
        const std::string ended = corvaneEndedLine(inv);
        if (shown[whole ? std::string() : "present"] != ended) printLine(ended);
        shown.clear();
        shown[whole ? std::string() : "present"] = ended;
        // A Corvane that takes no watcher (too many, or ending) is asked again a second later, not at once.
        if (std::chrono::steady_clock::now() - began < std::chrono::seconds(1)) stop.waitFor(std::chrono::seconds(1));
    }
    return EXIT_DONE;
}

}  // namespace

std::string valueText(const Invocation& inv) {
    if (!inv.setting) return "";
    switch (inv.setting->kind) {
        case ValueKind::Switch:
        case ValueKind::Choice: return inv.setting->choices[static_cast<std::size_t>(inv.value.number)];
        case ValueKind::Name: return inv.value.text;
        case ValueKind::Key: return "";
    }
    return "";
}

int runInvocation(Invocation inv, RunContext& ctx) {
    if (inv.verb == Verb::Watch) return watch(ctx, inv);
    if (inv.verb == Verb::Log) {
        StopSignal localStop;
        StopSignal& stop = ctx.stop ? *ctx.stop : localStop;
        if (ctx.followOutput) ctx.followOutput();
        std::unique_ptr<DongleService> dongle = ctx.openDongle(inv.timeout);
        const Outcome followed = dongle->followLog(
            [&](const std::string& line) {
                ctx.out << (inv.json ? json{{"log", line}}.dump() : line) << "\n";
                ctx.out.flush();
                if (!ctx.out) stop.stop();  // the reader has gone
            },
            stop);
        // Ended by the user (or the reader gone): no more to say. Refused, or Corvane gone: one object, as any error.
        if (followed.done()) return EXIT_DONE;
        return finish(ctx, inv, followed);
    }
    if (inv.verb == Verb::Set && inv.setting->kind == ValueKind::Key) {
        auto key = ctx.secret.readSecret("Broadcast key (1 to 16 bytes, not shown): ");
        if (ctx.stop != nullptr && ctx.stop->stopped()) return finish(ctx, inv, interruptedOutcome(false), commandFields(inv));
        if (!key) return finish(ctx, inv, {EXIT_USAGE, "no broadcast key was given on standard input"},
                                commandFields(inv));
        if (auto broken = textRuleBroken("broadcast key", *key, BROADCAST_KEY_MAX_BYTES)) {
            return finish(ctx, inv, {EXIT_USAGE, *broken}, commandFields(inv));
        }
        inv.value.text = std::move(*key);
    }

    std::unique_ptr<DongleService> dongle = ctx.openDongle(inv.timeout);

    Outcome opened = dongle->open();
    if (!opened.done() && opened.exitCode == EXIT_REFUSED && !dongle->status().present &&
        dongle->status().openFailure && dongle->status().openFailure->kind == OpenFailure::Kind::InUse &&
        ctx.probe.corvaneRuns()) {
        opened.message = "Corvane is running but did not answer; retry in a moment";
    }
    const DongleStatus& status = dongle->status();
    switch (inv.verb) {
        case Verb::Status:
            if (!inv.json && opened.done()) ctx.out << statusText(status);
            return finish(ctx, inv, opened, statusJson(status));
        case Verb::Devices:
            if (!inv.json && opened.done()) ctx.out << devicesText(status);
            return finish(ctx, inv, opened, {{"devices", devicesJson(status)}});
        default: break;
    }
    if (!opened.done()) return finish(ctx, inv, opened, commandFields(inv));

    DongleCommand command;
    switch (inv.verb) {
        case Verb::Set: {
            if (auto why = inv.setting->refusal(status, inv.value)) {
                return finish(ctx, inv, {EXIT_USAGE, *why}, commandFields(inv));
            }
            if (inv.setting->sendsOnlyChanges && inv.setting->current(status) == valueText(inv)) {
                // The dongle has the value already; nothing is sent, and nothing needs to be.
                if (!inv.json) ctx.out << inv.setting->name << " " << valueText(inv) << "\n";
                return finish(ctx, inv, {}, commandFields(inv));
            }
            command.kind = DongleCommand::Kind::Setting;
            command.setting = inv.setting;
            command.value = inv.value;
            break;
        }
        case Verb::Toggle:
        case Verb::Forget:
        case Verb::Pair: {
            if (auto why = deviceListRefusal(status)) return finish(ctx, inv, {EXIT_USAGE, *why}, commandFields(inv));
            if (inv.verb == Verb::Pair) {
                command.kind = DongleCommand::Kind::Pair;
            } else if (inv.all) {
                command.kind = DongleCommand::Kind::ForgetAll;
            } else {
                auto picked = selectDevice(inv.device, status.devices.value_or(std::vector<RecentDevice>{}));
                if (auto* why = std::get_if<std::string>(&picked)) {
                    return finish(ctx, inv, {EXIT_USAGE, *why}, commandFields(inv));
                }
                command.kind = inv.verb == Verb::Toggle ? DongleCommand::Kind::Toggle : DongleCommand::Kind::Forget;
                command.index = std::get<int>(picked);
            }
            break;
        }
        default: break;
    }
    const Outcome sent = dongle->send(command);
    if (sent.done() && !inv.json) {
        if (inv.verb == Verb::Set) {
            ctx.out << inv.setting->name << " " << (inv.setting->kind == ValueKind::Key ? "set" : valueText(inv))
                    << "\n";
        } else {
            ctx.out << "done\n";
        }
    }
    return finish(ctx, inv, sent, commandFields(inv));
}

int ctlMain(const std::vector<std::string>& args, RunContext& ctx) {
    ParsedCommandLine parsed = parseCommandLine(args);
    if (!parsed.invocation) {
        ctx.out << parsed.out;
        ctx.err << parsed.err;
        // With --json a usage error is an object too; the verb is null when it is not one.
        const auto options = std::find(args.begin(), args.end(), "--");
        if (parsed.exitCode != EXIT_DONE && std::find(args.begin(), options, "--json") != options) {
            std::string verb;
            for (const auto& arg : args) {
                for (const auto& row : verbTable()) {
                    if (verb.empty() && arg == row.name) verb = row.name;
                }
            }
            std::string sentence = parsed.err.substr(std::string("corvanectl: ").size());
            while (!sentence.empty() && sentence.back() == '\n') sentence.pop_back();
            ctx.out << nlohmann::json{{"ok", false}, {"error", sentence}, {"exit_code", parsed.exitCode},
                                      {"verb", verb.empty() ? nlohmann::json(nullptr) : nlohmann::json(verb)}}
                           .dump()
                    << "\n";
        }
        ctx.out.flush();
        return parsed.exitCode;
    }
    return runInvocation(*parsed.invocation, ctx);
}

}  // namespace corvane::ctl
