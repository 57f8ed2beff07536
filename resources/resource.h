/* Numeric ids shared by the code and the .rc files: resources, private window
   messages, commands and controls. Plain #defines so windres can read it. */
#ifndef ORRERY_RESOURCE_H
#define ORRERY_RESOURCE_H

/* Resources */
#define IDR_MAINMENU        32512
#define IDR_ACCELERATORS    32513
#define IDB_SPLASH          352
#define IDI_APP             0x7F10
#define IDI_DOC             0x7F11

/* Hidden window messages (WM_USER + n) */
#define UM_MODAL_CALL       1325
#define UM_SOCKET_EVENT     1424
#define UM_HOST_LOOKUP      1425

/* Private window messages */
#define UM_TB_LAYOUT        1328
#define UM_TB_INIT          1330
#define UM_TB_REFRESH       1331
#define UM_URL_TAB          1332
#define UM_URL_ESCAPE       1333
#define UM_URL_ENTER        1334
#define UM_TB_FOCUS_IN      1335
#define UM_TB_FOCUS_OUT     1336
#define UM_URL_GO           1337
#define UM_URL_RESET        1338
#define UM_TB_FOCUS_FIRST   1340
#define UM_DOC_HSCROLL      1343
#define UM_DOC_VSCROLL      1344
#define UM_TB_MENU          1346
#define UM_DOC_SYSCOLOR     1351
#define UM_GLOBE_START      1352
#define UM_GLOBE_STOP       1353
#define UM_DIALOG_RESULT    1354
#define UM_BTN_ENABLE       1355

/* Commands (menus, accelerators, buttons) */

/* Controls */
#define IDC_BUTTONBAR       0x7F75

#endif
