// Scratch folders: made with mkdtemp, emptied depth first without following links.
#include "tests/support/ScratchFolder.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace test_support {

namespace {

// Removes what nftw visits, for both the destructor, which takes the folder itself, and Clear,
// which takes only what is in it. The result of remove is ignored and 0 returned, because another
// value would end the walk at the first entry that cannot go.
int RemoveEntry(const char* path, const struct stat*, int, FTW*)
{
    std::remove(path);
    return 0;
}

} // namespace

ScratchFolder::ScratchFolder(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the final name over the six X's, hence the
    // writable buffer.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
        m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // FTW_DEPTH visits a folder after its contents, as only an empty one can be removed.
    if (!m_path.empty())
        ::nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> FolderNames(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ScratchFolder::Names() const { return FolderNames(m_path); }

void ScratchFolder::Clear() const
{
    // The names are all read before the first removal.
    for (const std::string& name : Names()) {
        const std::string path = File(name);
        ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

const std::string& ProgramScratchPath()
{
    static const ScratchFolder folder("mp4player-test-");
    return folder.Path();
}

} // namespace test_support
