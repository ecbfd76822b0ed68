// Resource ids of the program. Shared by the resource script and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_QVR207_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_CONNECT 141
#define IDB_REPLUG 142
// Bitmaps 141 and 142 drawn again for 125, 150, 175 and 200 % display scale.
#define IDB_CONNECT_125 151
#define IDB_CONNECT_150 152
#define IDB_CONNECT_175 153
#define IDB_CONNECT_200 154
#define IDB_REPLUG_125 161
#define IDB_REPLUG_150 162
#define IDB_REPLUG_175 163
#define IDB_REPLUG_200 164
#define IDC_EDIT_UPPER 1003
#define IDC_PICTURE 1004
#define IDC_EDIT_MESSAGE 1005
#define IDC_RADIO_AGREE 1006
#define IDM_ABOUTBOX 0x0010
