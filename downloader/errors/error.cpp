/*
 * Holds each error in a shared node, with a null pointer meaning no error. The factory functions
 * build nodes whose causes form a chain, which Code and Is follow; an aggregate node instead
 * branches out through its members. Append builds aggregates and is the one function here that
 * changes an existing node, so copies of an error can share a node without locking or copying.
 */
#include "errors/error.h"

#include <cstring>
#include <system_error>

namespace errors {

struct Error::Impl {
    std::string text;
    Error cause;
    std::error_code code;
    bool aggregate = false;
    std::vector<Error> members;
};

namespace {
// Members returns a reference, so the empty case needs a vector that outlives the call.
const std::vector<Error> kNoMembers;

// Two members "a" and "b" give "2 errors occurred:\n\t* a\n\t* b\n\n".
std::string aggregateText(const std::vector<Error>& members) {
    if (members.size() == 1) {
        return "1 error occurred:\n\t* " + members.front().Text() + "\n\n";
    }
    std::string joined;
    for (const Error& e : members) {
        if (!joined.empty())
            joined += "\n\t";
        joined += "* " + e.Text();
    }
    return std::to_string(members.size()) + " errors occurred:\n\t" + joined + "\n\n";
}
}  // namespace

Error Error::New(std::string text) {
    auto impl = std::make_shared<Impl>();
    impl->text = std::move(text);
    return Error(std::move(impl));
}

Error Error::Wrapped(std::string text, Error cause) {
    auto impl = std::make_shared<Impl>();
    impl->text = std::move(text);
    impl->cause = std::move(cause);
    return Error(std::move(impl));
}

Error Error::Wrap(const std::string& prefix, Error cause) {
    // Built before the move below, which leaves cause empty.
    std::string text = prefix + ": " + cause.Text();
    return Wrapped(std::move(text), std::move(cause));
}

Error Error::FromCode(std::string text, std::error_code code) {
    auto impl = std::make_shared<Impl>();
    impl->text = std::move(text);
    impl->code = code;
    return Error(std::move(impl));
}

Error Error::FromErrno(const std::string& op, const std::string& path, int errnum) {
    return FromCode(op + " " + path + ": " + std::generic_category().message(errnum),
                    std::error_code(errnum, std::generic_category()));
}

std::string Error::Text() const {
    if (!m_impl)
        return {};
    return m_impl->aggregate ? aggregateText(m_impl->members) : m_impl->text;
}

Error Error::Unwrap() const {
    return m_impl ? m_impl->cause : Error();
}

std::error_code Error::Code() const {
    for (const Impl* p = m_impl.get(); p; p = p->cause.m_impl.get()) {
        // A zero code counts as unset, so the walk goes on to the cause. An aggregate has neither
        // code nor cause, so the codes of its members are not found.
        if (p->code)
            return p->code;
    }
    return {};
}

bool Error::IsAggregate() const {
    return m_impl && m_impl->aggregate;
}

const std::vector<Error>& Error::Members() const {
    return IsAggregate() ? m_impl->members : kNoMembers;
}

bool Error::Is(const Error& target) const {
    if (!m_impl || !target.m_impl)
        return false;
    // Identity decides, not text: two separate New("x") errors do not match.
    if (m_impl == target.m_impl)
        return true;
    if (m_impl->aggregate) {
        for (const Error& m : m_impl->members) {
            if (m.Is(target))
                return true;
        }
        return false;
    }
    // The recursion ends at an empty cause, which the first check rejects.
    return m_impl->cause.Is(target);
}

Error Append(Error aggregate, const Error& err) {
    // A plain error with an empty err passes this test and comes back as an aggregate of one.
    if (!err && (aggregate.IsAggregate() || !aggregate))
        return aggregate;
    // Appending to an aggregate nobody else holds grows it in place (amortised O(1)).
    if (aggregate.IsAggregate() && aggregate.m_impl.use_count() == 1) {
        // A use count of one also means err is a different node, so the insert never reads from
        // the vector it grows.
        auto& members = aggregate.m_impl->members;
        if (err.IsAggregate()) {
            members.insert(members.end(), err.m_impl->members.begin(), err.m_impl->members.end());
        } else {
            members.push_back(err);
        }
        return aggregate;
    }
    auto impl = std::make_shared<Error::Impl>();
    impl->aggregate = true;
    if (aggregate) {
        if (aggregate.IsAggregate()) {
            // Copies only the handles; other holders of the old aggregate keep their list
            // unchanged.
            impl->members = aggregate.m_impl->members;
        } else {
            impl->members.push_back(aggregate);
        }
    }
    if (err.IsAggregate()) {
        impl->members.insert(impl->members.end(), err.m_impl->members.begin(),
                             err.m_impl->members.end());
    } else if (err) {
        impl->members.push_back(err);
    }
    if (impl->members.empty())
        return Error();
    return Error(std::move(impl));
}

bool IsNotExist(const Error& err) {
    const std::error_code code = err.Code();
    // Comparing with the portable condition also matches system codes that map to it.
    return code == std::errc::no_such_file_or_directory;
}

}  // namespace errors
