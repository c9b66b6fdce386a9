/*
 * Takes an offer's files from proposed names to saved files: freeNames() proposes, holdNames()
 * holds, write() and place() work through part(), and syncPlaced() answers what was placed.
 * holdNames() has to come before write() and place(), since it sizes files_. An entry there goes
 * from a held name to a part file to neither once placed.
 */
#include "NearbyShare/receiver/offer_files.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "QuorvelineCore/common/files.h"

namespace quorveline::nearby {

OfferFiles::OfferFiles(std::filesystem::path downloads, DownloadFolder::SyncPart sync)
    : downloads_(std::move(downloads)), sync_(std::move(sync)) {}

DownloadFolder& OfferFiles::folder() {
    if (!folder_) {
        folder_ = sync_ ? DownloadFolder::open(downloads_, DownloadFolder::lockExclusively, sync_)
                        : DownloadFolder::open(downloads_);
    }
    return *folder_;
}

std::vector<std::string> OfferFiles::freeNames(const std::vector<std::string>& offered) {
    std::vector<std::string> names;
    names.reserve(offered.size());
    std::set<std::string> reserved;
    for (const auto& name : offered) {
        names.push_back(folder().reserveName(name, reserved));
        reserved.insert(names.back());
    }
    return names;
}

std::vector<std::string> OfferFiles::holdNames(const std::vector<std::string>& shown) {
    // Starts with each shown name reserved, so that a file whose own name was taken meanwhile does
    // not fall back to one shown for a later file.
    std::set<std::string> reserved(shown.begin(), shown.end());
    files_.clear();
    files_.resize(shown.size());
    std::vector<std::string> names;
    names.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        reserved.erase(shown[i]);
        files_[i].name = folder().holdName(shown[i], reserved);
        names.push_back(files_[i].name->name());
        reserved.insert(names.back());
    }
    return names;
}

DownloadFolder::PartFile& OfferFiles::part(std::size_t file) {
    if (file >= files_.size())
        throw FileError("no file " + std::to_string(file) + " in the offer", EINVAL);
    if (!files_[file].part) {
        if (!files_[file].name)
            throw FileError("file " + std::to_string(file) + " of the offer is placed", EINVAL);
        // This one and those after it still waiting for theirs.
        const std::size_t end = std::min(files_.size(), file + partsAhead);
        // With 40 files, the first need of file 0 makes parts 0 to 31, and that of file 32 makes
        // 32 to 39.
        for (std::size_t i = file; i < end; ++i) {
            if (files_[i].name && !files_[i].part)
                files_[i].part = folder().createPart(std::move(files_[i].name));
        }
    }
    return *files_[file].part;
}

void OfferFiles::write(std::size_t file, std::span<const std::uint8_t> bytes) {
    part(file).write(bytes);
}

void OfferFiles::place(std::size_t file) {
    // part() makes the part file here for a file that got no bytes. If commit() throws, nothing
    // joins placed_.
    std::string name = part(file).commit(false);
    // Placed: the name is the file's now, no longer held by the offer.
    files_[file].part.reset();
    placed_.emplace_back(file, std::move(name));
}

std::vector<std::pair<std::size_t, std::string>> OfferFiles::syncPlaced() {
    if (!placed_.empty())
        folder().sync();
    // If the sync throws, placed_ keeps its entries for another call.
    return std::exchange(placed_, {});
}

void OfferFiles::dropUnfinished() {
    files_.clear();
}

}  // namespace quorveline::nearby
