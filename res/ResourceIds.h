// String-table identifiers, shared by res/KelvaneTempClear.rc and the program. Plain #defines,
// because the resource compiler reads this file too.
#pragma once

#define IDS_VENDOR_PATH 100
#define IDS_FOLDER_TEMPORARY_DREAMS 101
#define IDS_FOLDER_PORTRAIT_CACHE 102
#define IDS_FOLDER_TEMPORARY_FILES 103
#define IDS_FOLDER_DYNAMIC_AVATARS 104
#define IDS_FOLDER_PERMANENT_MAPS 105
#define IDS_FOLDER_TEMPORARY_PATCHES 106
