#pragma once

// Resource and control ids of the Windows desktop program.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN 102
#define IDI_APP 128
#define IDD_SCAN 129

#define IDC_DRIVE 1000
#define IDC_CANCEL_SCAN 1001
#define IDC_FOLDER 1002
#define IDC_BROWSE 1003
#define IDC_OPEN_FOLDER 1004
#define IDC_PROGRESS 1005
#define IDC_START 1006
#define IDC_SWEPT 1007
#define IDC_TOTAL 1008
#define IDC_PANE 1010
#define IDC_PERCENT 1012
#define IDC_FOUND 1013
#define IDC_THOROUGH 1020
#define IDC_KEEP_PARTIAL 1021
#define IDC_STATUS 102
// Labels that take the English texts.
#define IDC_DRIVE_LABEL 1030
#define IDC_STEPS 1031
#define IDC_STEPS_BOX 1032
#define IDC_FOLDER_LABEL 1033
#define IDC_PROGRESS_BOX 1034
// The sweep's progress in GB, MB/s, elapsed and time left.
#define IDC_DETAILS 1035

#define IDM_ABOUTBOX 0x0010
