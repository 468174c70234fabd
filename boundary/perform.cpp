// The operation executor: project directory first, then the path, then the operation.
#include "boundary/perform.h"

#include "boundary/acceptance.h"
#include "boundary/identity.h"
#include "boundary/operations.h"
#include "boundary/resolve.h"
#include "protocol/codes.h"

namespace rooted {

result<ownedHandle> projectRoot(nativeHandle root, const request& req) {
    if (req.ProjectPath.size() > maxPathBytes || !acceptsPath(req.ProjectPath) || req.ProjectIdentity.empty())
        return fail(errorKind::invalidName, "invalid project");
    auto project = openBeneath(root, req.ProjectPath, openMode::directory);
    if (!project.ok()) return project.Error;
    auto self = openBeneath(project.Value.get(), ".", openMode::read);
    if (!self.ok()) return self.Error;
    auto digest = directoryIdentity(self.Value.get());
    self.Value.reset();
    if (!digest.ok() || digest.Value != req.ProjectIdentity) return fail(errorKind::identityChanged, "project identity changed");
    return std::move(project.Value);
}

result<response> perform(nativeHandle root, const request& req) {
    response out;
    out.ID = req.ID;
    ownedHandle project;
    nativeHandle base = root;
    if (!req.ProjectPath.empty()) {
        auto opened = projectRoot(root, req);
        if (!opened.ok()) {
            out.Error = codeProjectChanged;
            return {std::move(out), opened.Error};
        }
        project = std::move(opened.Value);
        base = project.get();
    }
    if (req.Path.size() > maxPathBytes || !acceptsPath(req.Path))
        return {std::move(out), fail(errorKind::invalidName, "invalid relative path")};

    error failure;
    const std::string& op = req.Operation;
    if (op == "list") failure = listEntries(base, req, out);
    else if (op == "read") failure = readFile(base, req, out);
    else if (op == "inspect") failure = inspectDirectory(base, req, out);
    else if (op == "write") failure = writeFile(base, req, out);
    else if (op == "mkdir") failure = makeDirectory(base, req, out);
    else failure = fail(errorKind::badRequest, "unsupported filesystem operation");
    return {std::move(out), failure};
}

}  // namespace rooted
