// The operation executor: project directory first, then the path, then the operation.
#include "boundary/perform.h"

#include <string_view>

#include "boundary/acceptance.h"
#include "boundary/identity.h"
#include "boundary/operations.h"
#include "boundary/resolve.h"
#include "protocol/codes.h"

namespace rooted {

// Yields the handle operations run beneath, once its digest matches the request's. The failure
// kind of a refused path is kept, but its message is replaced.
result<ownedHandle> projectRoot(nativeHandle root, const request& req) {
    auto projectPath = acceptPath(req.ProjectPath);
    if (!projectPath.ok()) return fail(projectPath.Error.Kind, "invalid project");
    if (req.ProjectIdentity.empty()) return fail(errorKind::badRequest, "invalid project");
    auto project = openBeneath(root, projectPath.Value, openMode::directory);
    if (!project.ok()) return project.Error;
    // The second handle is opened through the first, not by path again, so the digest describes
    // the directory already held; the digest needs a handle open for reading.
    auto self = openBeneath(project.Value.get(), acceptedPath::self(), openMode::read);
    if (!self.ok()) return self.Error;
    auto digest = directoryIdentity(self.Value.get());
    self.Value.reset();
    // A digest that cannot be computed is reported exactly like one that differs.
    if (!digest.ok() || digest.Value != req.ProjectIdentity) return fail(errorKind::identityChanged, "project identity changed");
    return std::move(project.Value);
}

error performInto(nativeHandle root, const request& req, response& out) {
    out.ID = req.ID;
    // `base` only borrows the handle, so `project` must stay in scope until the operation returns.
    ownedHandle project;
    nativeHandle base = root;
    if (!req.ProjectPath.empty()) {
        auto opened = projectRoot(root, req);
        if (!opened.ok()) {
            // Set for every projectRoot failure, a malformed project path included.
            out.Error = codeProjectChanged;
            return opened.Error;
        }
        project = std::move(opened.Value);
        base = project.get();
    }
    auto path = acceptPath(req.Path);
    if (!path.ok()) return fail(path.Error.Kind, "invalid relative path");

    // A view, so that each comparison tests the size before any byte.
    const std::string_view op = req.Operation;
    if (op == "list") return listEntries(base, path.Value, req, out);
    if (op == "read") return readFile(base, path.Value, req, out);
    if (op == "inspect") return inspectDirectory(base, path.Value, req, out);
    if (op == "write") return writeFile(base, path.Value, req, out);
    if (op == "mkdir") return makeDirectory(base, path.Value, req, out);
    return fail(errorKind::badRequest, "unsupported filesystem operation");
}

// The response is returned beside the error, so a failed request still carries its ID and any code
// set.
result<response> perform(nativeHandle root, const request& req) {
    response out;
    error failure = performInto(root, req, out);
    return {std::move(out), failure};
}

}  // namespace rooted
