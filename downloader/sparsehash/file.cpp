// SumFile: the file's size from its open handle, then positioned reads through the same handle.
#include "localfs/localfs.h"
#include "sparsehash/sparsehash.h"

namespace sparsehash {
namespace {

class FileReaderAt final : public ReaderAt {
  public:
    explicit FileReaderAt(const localfs::File& file) : m_file(file) {}

    std::pair<std::size_t, errors::Error> ReadAt(std::uint8_t* buf, std::size_t size,
                                                 std::int64_t offset) const override {
        return m_file.ReadAt(buf, size, offset);
    }

  private:
    // Borrowed, not owned: the File must stay open and outlive this adapter, which SumFile creates
    // as a temporary for a single Sum call.
    const localfs::File& m_file;
};

}  // namespace

std::pair<Bytes, errors::Error> Hasher::SumFile(const localfs::File& file) const {
    auto [size, err] = file.Size();
    // No size means an empty hash; a read that fails later inside Sum returns the partial digest
    // with its error.
    if (err)
        return {{}, err};
    return SumFile(file, size);
}

std::pair<Bytes, errors::Error> Hasher::SumFile(const localfs::File& file,
                                                std::int64_t size) const {
    // The size picks whole or sampled hashing and places the samples: 200000 under DefaultHasher
    // reads at 0, 100000 and 183616.
    return Sum(FileReaderAt(file), size);
}

std::pair<Bytes, errors::Error> Hasher::SumFile(const std::string& path) const {
    // A folder fails here with EISDIR, before any hashing.
    auto [file, err] = localfs::OpenReadPath(path);
    if (err)
        return {{}, err};
    return SumFile(file);
}

}  // namespace sparsehash
