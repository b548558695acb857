// One folder's record from the service for an object that has passed the call guard.
//
// Contract: fetch_folder_record(registered, id, out) asks GetFolderInfoByFolderId with the
// guard's retry; 0 with out holding a record that fits its block, the service's result, or 13
// (logged) when the answer holds no whole record. out owns whatever block came back.
//
// Thread-safety: on the object's owner thread only.
#pragma once

#include "platform/bstr.h"
#include "swarmelapi/service/corvane_class.h"

namespace swarmelapi {

int fetch_folder_record(corvane_class& registered, const corvane_id& folder_id, platform::BstrPtr& out);

}  // namespace swarmelapi
