// The service loop and its root table.
#include "service/loop.h"

#include <vector>

#include "boundary/identity.h"
#include "boundary/perform.h"
#include "platform/confine.h"
#include "protocol/codes.h"
#include "protocol/json.h"
#include "service/line_reader.h"

namespace rooted {

namespace {

// The approved roots `init` opened, and the specs that opened them so a root can be reopened and
// verified again. Filled at most once.
struct rootTable {
    std::vector<ownedHandle> Handles;
    std::vector<fileIdentity> Identities;  // each handle's, read when it was verified
    std::vector<rootSpec> Specs;
};

// Fills the table from an `init` request; stops at the first root that fails to open or verify.
error openRoots(const request& req, rootTable& table) {
    for (const rootSpec& spec : req.Roots) {
        auto root = openRootWithIdentity(spec.Path, spec.Dev, spec.Ino);
        if (!root.ok()) return root.Error;
        table.Handles.push_back(std::move(root.Value.Handle));
        table.Identities.push_back(root.Value.Identity);
        table.Specs.push_back(spec);
    }
    return {};
}

// Puts the second wall up around the roots just opened, before the `init` response tells the
// peer that requests may follow.
error confine(const rootTable& table) {
    std::vector<nativeHandle> roots;
    for (const ownedHandle& handle : table.Handles) roots.push_back(handle.get());
    return confineToRoots(roots).Error;
}

// Answers one decoded request: the order of these tests decides which code a failure gets.
error serve(const request& req, rootTable& table, secondWall wall, response& out) {
    out.ID = req.ID;
    bool isInit = req.Operation == "init";
    if (isInit && table.Handles.empty() && !req.Roots.empty() && rootCount(req) <= maxApprovedRoots) {
        error e = openRoots(req, table);
        if (!e && wall == secondWall::on) e = confine(table);
        if (e) out.Error = codeRootChanged;
        return e;
    }
    if (isInit || table.Handles.empty() || req.Root < 0 ||
        static_cast<std::uint64_t>(req.Root) >= table.Handles.size())
        return fail(errorKind::badRequest, "filesystem boundary not initialized");
    std::size_t index = static_cast<std::size_t>(req.Root);
    if (req.Operation == "inspect" || req.Operation == "mkdir") {
        // These act on the directory the path leads to now, so the root is reopened and proven
        // to be the approved one, and the one held since init, for this request alone.
        auto fresh = reopenHeldRoot(table.Identities[index], table.Specs[index].Path);
        if (!fresh.ok()) {
            out.Error = codeProjectChanged;
            return fresh.Error;
        }
        return performInto(fresh.Value.get(), req, out);
    }
    return performInto(table.Handles[index].get(), req, out);
}

void assignCode(const error& failure, response& out) {
    if (!failure || !out.Error.empty()) return;
    out.Error = codeFor(failure.Kind);
}

}  // namespace

void runService(byteSource& input, byteSink& output, secondWall wall) {
    rootTable table;
    lineReader lines(input);
    std::string encoded;
    std::string_view line;
    request req;
    response out;
    while (lines.next(line)) {
        clearForNextLine(req);
        if (decodeRequest(line, documentExtent::wholeInput, req)) break;
        clearForNextLine(out);
        error failure = serve(req, table, wall, out);
        assignCode(failure, out);
        encoded.clear();
        encodeResponse(out, encoded);
        if (output.write(encoded)) break;
        if (failure && req.Operation == "init") break;
    }
}

}  // namespace rooted
