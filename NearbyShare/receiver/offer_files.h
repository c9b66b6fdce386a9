#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "NearbyShare/receiver/download_folder.h"

namespace quorveline::nearby {

// The files of one connection's offer on the disk: the download folder, the
// names held for them from the acceptance on, and the part files of those
// under way. Every call may wait on the disk: only the connection's disk
// queue makes them, one at a time. Files are known by their place in the
// offer.
class OfferFiles {
  public:
    // Part files are made this many at a time, in the offer's order, ahead of
    // their bytes: their creations then reach the disk with one sync rather
    // than one each, and only so many descriptors are held.
    static constexpr std::size_t partsAhead = 32;
    // Files placed under their names before the folder is synced for them
    // all at once.
    static constexpr std::size_t placedPerFolderSync = 32;

    OfferFiles(std::filesystem::path downloads, DownloadFolder::SyncPart sync);

    // For the offer: a free name for each of `offered` (safe single
    // components), none of them alike, as DownloadFolder::reserveName gives
    // them; nothing is held yet. Opens the folder, creating it when missing.
    // Throws FileError.
    std::vector<std::string> freeNames(const std::vector<std::string>& offered);
    // At the acceptance: holds a name for each file, the one shown when it is
    // still free, else the next free one, and answers them. Throws FileError.
    std::vector<std::string> holdNames(const std::vector<std::string>& shown);
    // Appends to the file. Throws FileError.
    void write(std::size_t file, std::span<const std::uint8_t> bytes);
    // Syncs the whole file and moves it under its name
    // (DownloadFolder::PartFile::commit); the folder is synced for it by
    // syncPlaced(). Throws FileError; the part file then goes with
    // dropUnfinished().
    void place(std::size_t file);
    // Files placed and not yet synced in the folder.
    std::size_t placedUnsynced() const { return placed_.size(); }
    // Syncs the folder: the files placed since the last time are saved for
    // good. Answers them, each with the name it got.
    std::vector<std::pair<std::size_t, std::string>> syncPlaced();
    // Deletes the part files of the files not placed and lets go of every
    // name still held.
    void dropUnfinished();

  private:
    struct File {
        std::unique_ptr<DownloadFolder::HeldName> name;
        std::unique_ptr<DownloadFolder::PartFile> part;
    };

    DownloadFolder& folder();
    DownloadFolder::PartFile& part(std::size_t file);

    std::filesystem::path downloads_;
    DownloadFolder::SyncPart sync_;
    std::shared_ptr<DownloadFolder> folder_;
    std::vector<File> files_;
    std::vector<std::pair<std::size_t, std::string>> placed_;
};

}  // namespace quorveline::nearby
