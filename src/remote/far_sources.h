// The sides of entries on other machines (`ssh://...`) as the pair list and the check reach
// them: one conversation a machine (user, host and port), started when first needed and kept
// while it holds.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/side_source.h"
#include "remote/far_side.h"
#include "remote/location.h"

namespace tandemir::remote {

class FarSources : public engine::SideSources {
 public:
  // `remote_program` is what ssh starts on the far machine (see FarSide::Connect).
  FarSources(std::string remote_program, std::string program_version)
      : remote_program_(std::move(remote_program)), program_version_(std::move(program_version)) {}

  bool Serves(std::string_view path) const override { return IsRemote(path); }
  bool List(const std::string& root, bool recursive, engine::SideListing& listing,
            std::string& why) override;
  // The far side cannot look at single files yet: each call lists the root again (with its
  // subfolders when a name lies in one) and takes the files from that listing.
  bool Look(const std::string& root, const std::vector<std::string>& rels,
            std::vector<platform::FileId>& files, std::string& why) override;

 private:
  // The conversation with the machine of `where`, started when there is none; null with `why`.
  FarSide* Reach(const Location& where, std::string& why);
  // Ends the conversation with that machine (after a failure: the next request starts another).
  void Drop(const Location& where);
  bool ListItems(const std::string& root, bool recursive, std::vector<ListItem>& items,
                 std::string& why);

  struct Conversation {
    Location machine;  // without its path
    std::unique_ptr<FarSide> far;
  };
  std::string remote_program_;
  std::string program_version_;
  std::vector<Conversation> conversations_;
};

}  // namespace tandemir::remote
