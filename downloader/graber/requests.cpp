#include "graber/requests.h"

#include "graber/url.h"

namespace graber {

std::pair<std::vector<Request>, errors::Error> makeRequests(
    const std::vector<filesystem::Missing>& missing, const std::string& baseURL,
    const std::string& authorization, bool removeMismatch) {
    std::vector<Request> orders;
    orders.reserve(missing.size());
    errors::Error all;
    for (const filesystem::Missing& file : missing) {
        Request order;
        order.URL = baseURL + file.RemotePath();
        if (errors::Error err = ValidateURL(order.URL)) {
            all = errors::Append(std::move(all), err);
            continue;
        }
        order.Destination = file.LocalPath();
        order.Root = file.Base;
        if (!authorization.empty())
            order.Headers.push_back("Authorization: " + authorization);
        order.Size = file.Size;
        order.ExactSize = true;
        order.Refused = file.Err;
        order.Landing = true;
        order.Replace = removeMismatch;
        if (file.Hasher && !file.Hash.empty())
            order.AfterCopy = afterCopy(file, removeMismatch);
        orders.push_back(std::move(order));
    }
    return {std::move(orders), std::move(all)};
}

std::function<errors::Error(const Transfer&)> afterCopy(filesystem::Missing missing,
                                                        bool removeMismatch) {
    return [missing = std::move(missing),
            removeMismatch](const Transfer& transfer) -> errors::Error {
        // The folder the file was just written in, already open; looked up again only if
        // the transfer never held one.
        const localfile::Place& target = transfer.Target();
        auto [equal, err] = target.Parent ? missing.HashEqualSizeAt(*target.Parent, target.Name,
                                                                    removeMismatch, transfer.Size())
                                          : missing.HashEqualSize(removeMismatch, transfer.Size());
        if (err)
            return err;
        if (equal)
            return {};
        return errors::Error::Wrapped("hash mismatch after download: " + missing.RemotePath(),
                                      ErrHashMismatch);
    };
}

}  // namespace graber
