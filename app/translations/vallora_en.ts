<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>CAboutDlg</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>关于 %1</source>
        <translation>About %1</translation>
    </message>
</context>
<context>
    <name>CExplorer1</name>
    <message>
        <source>Vallora 只读取要扫描的盘,从不写入。请把恢复的照片保存到另一个盘上。
(无法连接网络,这里的消息页面暂时不能显示。)</source>
        <translation>Vallora only reads the drive it scans and never writes to it. Save the recovered photos on another drive.
(The news page cannot be shown: there is no network connection.)</translation>
    </message>
</context>
<context>
    <name>CImagingProgress</name>
    <message>
        <source>第1遍:复制读得快的部分</source>
        <translation>pass 1: copying what reads quickly</translation>
    </message>
    <message>
        <source>第1遍:复制跳过的部分</source>
        <translation>pass 1: copying the skipped areas</translation>
    </message>
    <message>
        <source>第2遍:修整坏区边缘</source>
        <translation>pass 2: trimming the edges of the bad areas</translation>
    </message>
    <message>
        <source>第3遍:逐扇区读取坏区</source>
        <translation>pass 3: scraping the bad areas sector by sector</translation>
    </message>
    <message>
        <source>重试坏扇区(第%1次)</source>
        <translation>retrying the bad sectors (pass %1)</translation>
    </message>
    <message>
        <source>复制完成</source>
        <translation>copy finished</translation>
    </message>
    <message>
        <source>正在复制成映像文件,%1,已读取%2%,剩余%3个区域,%4个坏区</source>
        <translation>Copying into the image file, %1: %2% read, %3 areas left, %4 bad areas</translation>
    </message>
    <message>
        <source>,约剩%1分钟</source>
        <translation>, about %1 min left</translation>
    </message>
</context>
<context>
    <name>CPublisher</name>
    <message>
        <source>Vallora 照片恢复</source>
        <translation>Vallora Photo Recovery</translation>
    </message>
    <message>
        <source>，%1 版</source>
        <translation>, version %1</translation>
    </message>
    <message>
        <source>免费软件，只读扫描，不改动被扫描的盘</source>
        <translation>Free software. Reads only; never changes the scanned drive</translation>
    </message>
    <message>
        <source>请勿向要扫描的盘写入文件</source>
        <translation>Do not write to the drive being scanned</translation>
    </message>
</context>
<context>
    <name>CReasonText</name>
    <message>
        <source>请安装udisks2(在终端中运行 sudo apt install udisks2)后重试,或者以管理员身份启动本程序(在终端中运行 sudo vallora)。</source>
        <translation>Install udisks2 (in a terminal: sudo apt install udisks2) and try again, or start the program with administrator rights (in a terminal: sudo vallora).</translation>
    </message>
    <message>
        <source>你没有读取它的权限。</source>
        <translation>You have no rights to read it.</translation>
    </message>
    <message>
        <source>读取这个盘需要管理员权限,但这台电脑上没有可以临时获得权限的组件。</source>
        <translation>Reading this drive needs administrator rights, and nothing on this computer can grant them for a while.</translation>
    </message>
    <message>
        <source>读取这个盘需要管理员权限,但没有获得(密码没有输入或不对,或者不允许这个用户)。</source>
        <translation>Reading this drive needs administrator rights, and they were not given (no password or a wrong one, or this user is not allowed).</translation>
    </message>
    <message>
        <source>请再试一次并输入管理员密码,或者以管理员身份启动本程序(在终端中运行 sudo vallora)。</source>
        <translation>Try again and enter the administrator&apos;s password, or start the program with administrator rights (in a terminal: sudo vallora).</translation>
    </message>
    <message>
        <source>找不到它,它可能已被拔出或移走。请重新插入后在列表中重新选择。</source>
        <translation>It cannot be found: it may have been taken out or moved. Put it back and choose it in the list again.</translation>
    </message>
    <message>
        <source>它不是一个盘,也不是磁盘映像文件。请在列表中选择一个盘,或者选择一个磁盘映像文件。</source>
        <translation>It is neither a drive nor a disk image file. Choose a drive in the list, or a disk image file.</translation>
    </message>
    <message>
        <source>选择的是一个文件夹。请在列表中选择一个盘,或者选择一个磁盘映像文件。</source>
        <translation>A folder was chosen. Choose a drive in the list, or a disk image file.</translation>
    </message>
    <message>
        <source>读取时出错,盘可能已经损坏或没有接好。请检查连接(可以换一个读卡器或接口)后重试。</source>
        <translation>Reading it failed: the drive may be damaged or not well connected. Check the connection (another card reader or port may help) and try again.</translation>
    </message>
    <message>
        <source>这个盘的文件系统(%1)已损坏,无法按它读取。</source>
        <translation>This drive&apos;s file system (%1) is damaged and cannot be read as such.</translation>
    </message>
    <message>
        <source>系统拒绝了打开它(%1)。请确认选择的是正确的盘或文件后重试。</source>
        <translation>The system refused to open it (%1). Check that the right drive or file is chosen and try again.</translation>
    </message>
    <message>
        <source>无法读取这个盘的第一个扇区,因此不知道它的文件系统。将逐个扇区扫描整个盘,盘上现有的照片也会被找到。</source>
        <translation>The first sector of this drive cannot be read, so its file system is unknown. Every sector will be swept, and the photos still on the drive will be found too.</translation>
    </message>
    <message>
        <source>这个盘开头记录的格式(每簇%1个扇区)与盘上的内容不符,可能被改写过。扫描可能读错位置,找回的照片可能有损坏。</source>
        <translation>The layout recorded at the start of this drive (%1 sectors per cluster) does not match what is on it; it may have been overwritten. The scan may read the wrong places, and photos it finds may be damaged.</translation>
    </message>
    <message>
        <source>无法读取这个盘的根目录,盘可能有损坏。扫描会跳过读不出的地方。</source>
        <translation>The drive&apos;s root folder cannot be read; the drive may be damaged. The scan skips what cannot be read.</translation>
    </message>
    <message>
        <source>这个盘上次没有正常卸载(例如直接拔出),有些改动还没有写入。扫描按盘上现在的记录进行,个别照片可能找不到。</source>
        <translation>This drive was not unmounted properly last time (pulled out, for instance), and some changes were not yet written. The scan goes by what the drive records now; a few photos may not be found.</translation>
    </message>
    <message>
        <source>这个盘有%1个区域的记录已损坏,这些区域不会被扫描,其中的照片可能找不到。</source>
        <translation>The records of %1 areas of this drive are damaged: these areas are not scanned, and photos in them may not be found.</translation>
    </message>
    <message>
        <source>扫描前请注意:</source>
        <translation>Before the scan, please note:</translation>
    </message>
    <message>
        <source>建议选择“是”开始扫描:扫描只读取这个盘,不会改动它。如果找到的照片很少,可以再用深度扫描试一次。</source>
        <translation>Recommended: choose Yes to start the scan. It only reads the drive and never changes it. If it finds few photos, try again with the thorough scan.</translation>
    </message>
    <message>
        <source>建议选择“是”,改为逐个扇区扫描整个盘。这样不区分已用和空闲的空间,盘上现有的照片也会被再次找到。</source>
        <translation>Recommended: choose Yes to sweep every sector of the drive instead. Used and free space are then not told apart, and the photos still on the drive are found again too.</translation>
    </message>
    <message>
        <source>详细信息:%1</source>
        <translation>Details: %1</translation>
    </message>
    <message>
        <source>(需要管理员权限)</source>
        <translation> (needs administrator rights)</translation>
    </message>
    <message>
        <source>读取这个盘需要管理员权限:开始扫描时会要求输入管理员密码。</source>
        <translation>Reading this drive needs administrator rights: the scan asks for the administrator&apos;s password when it starts.</translation>
    </message>
</context>
<context>
    <name>CResultView</name>
    <message>
        <source>深度扫描</source>
        <translation>Thorough scan</translation>
    </message>
    <message>
        <source>查看文件夹</source>
        <translation>Show folder</translation>
    </message>
    <message>
        <source>扫描其他盘</source>
        <translation>Scan another drive</translation>
    </message>
    <message>
        <source>扫描完成</source>
        <translation>Scan complete</translation>
    </message>
    <message>
        <source>扫描没有完成</source>
        <translation>The scan did not finish</translation>
    </message>
    <message>
        <source>扫描结束,但有些照片或区域没能处理</source>
        <translation>The scan is over, but some photos or areas could not be handled</translation>
    </message>
    <message>
        <source>找到 %1 张,保存 %2 张</source>
        <translation>%1 photos found, %2 saved</translation>
    </message>
    <message>
        <source>扇区%1至%2</source>
        <translation>sectors %1 to %2</translation>
    </message>
    <message>
        <source>无法读取的区域:</source>
        <translation>Areas that could not be read: </translation>
    </message>
    <message>
        <source>,</source>
        <translation>, </translation>
    </message>
    <message>
        <source>,另有%1处</source>
        <translation> and %1 more</translation>
    </message>
    <message>
        <source>这次扫描可以以后接着进行:再次选择同一个盘和同一个输出文件夹,开始扫描时选择继续。</source>
        <translation>This scan can be taken up later: choose the same drive and the same output folder again, and answer Yes when asked to continue.</translation>
    </message>
    <message>
        <source>这次扫描不能接着进行,需要时请重新扫描。</source>
        <translation>This scan cannot be taken up later; scan again if needed.</translation>
    </message>
    <message>
        <source>没有找到照片。深度扫描会检查每个字节,可能找回更多照片,但比较慢。</source>
        <translation>No photos were found. The thorough scan looks at every byte and may find more photos, but it is slower.</translation>
    </message>
    <message>
        <source>深度扫描会检查每个字节,可能找回更多照片,但比较慢。</source>
        <translation>The thorough scan looks at every byte and may find more photos, but it is slower.</translation>
    </message>
</context>
<context>
    <name>CScanDig</name>
    <message>
        <source>正在初始化,请等待....</source>
        <translation>Starting, please wait....</translation>
    </message>
    <message>
        <source>进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>静态</source>
        <translation>Static</translation>
    </message>
    <message>
        <source>已扫描</source>
        <translation>Swept</translation>
    </message>
    <message>
        <source>百分比</source>
        <translation>Percent</translation>
    </message>
    <message>
        <source>找到0个文件</source>
        <translation>Found 0 files</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>已扫描 %1 GB / 共 %2 GB    %3 MB/s    已用时 %4    剩余 %5</source>
        <translation>%1 GB of %2 GB swept    %3 MB/s    elapsed %4    left %5</translation>
    </message>
    <message>
        <source>无法开始扫描</source>
        <translation>The scan cannot start</translation>
    </message>
    <message>
        <source>这个文件夹里有上次没有完成的扫描(已扫描%1%,已恢复%2个文件)。</source>
        <translation>This folder holds a scan that did not finish (%1% swept, %2 files recovered).</translation>
    </message>
    <message>
        <source>这个文件夹里有上次没有完成的扫描(已扫描%1%,已恢复%2个文件,另有%3个已找到的文件尚未写入)。</source>
        <translation>This folder holds a scan that did not finish (%1% swept, %2 files recovered, %3 more found and not written yet).</translation>
    </message>
    <message>
        <source>从上次停下的地方继续扫描吗?选择“否”将从头开始扫描。</source>
        <translation>Continue the scan where it stopped? “No” starts the scan from the beginning.</translation>
    </message>
    <message>
        <source>继续上次的扫描</source>
        <translation>Continue the last scan</translation>
    </message>
    <message>
        <source>扫描前的提示</source>
        <translation>Before the scan</translation>
    </message>
    <message>
        <source>取消扫描以后,恢复已经扫描到的文件</source>
        <translation>Stop the scan and recover the files found so far?</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Question</translation>
    </message>
    <message>
        <source>找到%1个文件,其中%2个未能保存</source>
        <translation>%1 files found, %2 of them could not be saved</translation>
    </message>
    <message>
        <source>另有%1个文件未能保存</source>
        <translation>%1 more files could not be saved</translation>
    </message>
    <message>
        <source>扫描已放弃。扫描时已保存的%1个文件留在输出文件夹中,找到的另外%2个文件没有保存。</source>
        <translation>Scan abandoned. The %1 files saved while scanning stay in the output folder; the other %2 files found were not saved.</translation>
    </message>
    <message>
        <source>扫描终止</source>
        <translation>Scan stopped</translation>
    </message>
    <message>
        <source>找回的照片(%1张)</source>
        <translation>Photos recovered (%1)</translation>
    </message>
    <message>
        <source>无法显示这张照片。</source>
        <translation>This photo cannot be shown.</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>保存的照片(%1张)</source>
        <translation>Photos saved (%1)</translation>
    </message>
    <message>
        <source>深度扫描不能接着它进行,只能从头扫描整个盘;它会留在这个文件夹里,以后不选深度扫描再开始时仍可以继续。</source>
        <translation>The thorough scan cannot continue it and can only scan the whole drive from the start; the unfinished scan stays in this folder, and can still be continued later by starting without the thorough scan.</translation>
    </message>
    <message>
        <source>先从上次停下的地方把它扫描完吗?扫描完后仍可以开始深度扫描。选择“否”将从头开始深度扫描。</source>
        <translation>Finish it first, from where it stopped? The thorough scan can still be started after it. “No” starts the thorough scan from the beginning.</translation>
    </message>
</context>
<context>
    <name>CScanText</name>
    <message>
        <source>这个输出文件夹里保存着没有完成的扫描,以后可以接着进行:再次选择同一个盘和同一个输出文件夹,开始扫描时选择继续。</source>
        <translation>This output folder keeps a scan that did not finish; it can be taken up later: choose the same drive and the same output folder again, and choose to continue when the scan starts.</translation>
    </message>
    <message>
        <source>总扇区:%1</source>
        <translation>Total sectors: %1</translation>
    </message>
    <message>
        <source>已扫描:%1个扇区</source>
        <translation>Swept: %1 sectors</translation>
    </message>
    <message>
        <source>找到%1个文件</source>
        <translation>Found %1 files</translation>
    </message>
    <message>
        <source>搜索完成,文件恢复中...</source>
        <translation>Sweep done, writing the files...</translation>
    </message>
    <message>
        <source>成功恢复%1个文件</source>
        <translation>%1 files recovered</translation>
    </message>
    <message>
        <source>用时%1秒,成功恢复%2个文件</source>
        <translation>%1 seconds, %2 files recovered</translation>
    </message>
    <message>
        <source>,其中%1个因同名文件已存在而另存新名</source>
        <translation>; %1 saved under a new name because the name was taken</translation>
    </message>
    <message>
        <source>,%1个已存在相同文件,未重复写入</source>
        <translation>; %1 were there already and not written again</translation>
    </message>
    <message>
        <source>,跳过%1个重复文件</source>
        <translation>; %1 duplicates skipped</translation>
    </message>
    <message>
        <source>,%1个不完整文件存入%2文件夹</source>
        <translation>; %1 incomplete files kept in the %2 folder</translation>
    </message>
    <message>
        <source>扫描未完成:已扫描%1个扇区,共%2个扇区(%3%)</source>
        <translation>The sweep did not finish: %1 of %2 sectors swept (%3%)</translation>
    </message>
    <message>
        <source>%1个扇区无法读取,已跳过(占%2%)</source>
        <translation>%1 sectors could not be read and were skipped (%2%)</translation>
    </message>
    <message>
        <source>扫描终止</source>
        <translation>Scan stopped</translation>
    </message>
    <message>
        <source>扫描完成,部分扇区无法读取</source>
        <translation>Scan complete, some sectors could not be read</translation>
    </message>
    <message>
        <source>扫描结束,部分照片未能保存</source>
        <translation>Scan over, some photos could not be saved</translation>
    </message>
    <message>
        <source>扫描完成</source>
        <translation>Scan complete</translation>
    </message>
    <message>
        <source>保存的盘已满</source>
        <translation>The disk the photos are saved to is full</translation>
    </message>
    <message>
        <source>无法在输出文件夹中创建这个文件</source>
        <translation>The file cannot be created in the output folder</translation>
    </message>
    <message>
        <source>无法从扫描的盘读出这张照片</source>
        <translation>The photo cannot be read from the scanned drive</translation>
    </message>
    <message>
        <source>输出文件夹已无法访问</source>
        <translation>The output folder can no longer be reached</translation>
    </message>
    <message>
        <source>写入输出文件夹失败</source>
        <translation>Writing into the output folder failed</translation>
    </message>
    <message>
        <source>正在初始化,请等待......</source>
        <translation>Starting, please wait......</translation>
    </message>
    <message>
        <source>正在搜索%1盘文件</source>
        <translation>Searching %1</translation>
    </message>
</context>
<context>
    <name>CScanWorker</name>
    <message>
        <source>无法写入映像文件。</source>
        <translation>The image file cannot be written.</translation>
    </message>
    <message>
        <source>复制已停止。再次开始时会从停下的地方继续复制。</source>
        <translation>The copy stopped. Starting again goes on copying where it stopped.</translation>
    </message>
    <message>
        <source>复制没有完成。再次开始时会从停下的地方继续复制。</source>
        <translation>The copy did not finish. Starting again goes on copying where it stopped.</translation>
    </message>
    <message>
        <source>无法继续上次的扫描。</source>
        <translation>The last scan cannot be continued.</translation>
    </message>
    <message>
        <source>扫描意外结束。</source>
        <translation>The scan ended unexpectedly.</translation>
    </message>
    <message>
        <source>没有选择要扫描的盘或磁盘映像文件。</source>
        <translation>No drive or disk image file was chosen for the scan.</translation>
    </message>
    <message>
        <source>无法打开要扫描的盘或磁盘映像文件。</source>
        <translation>The drive or disk image file cannot be opened.</translation>
    </message>
    <message>
        <source>无法按这个盘的文件系统读取它。</source>
        <translation>The drive cannot be read as its file system.</translation>
    </message>
</context>
<context>
    <name>CUserPrompts</name>
    <message>
        <source>磁盘映像 (*.img *.dd *.raw *.bin *.iso *.E01 *.e01 *.Ex01);;所有文件 (*)</source>
        <translation>Disk images (*.img *.dd *.raw *.bin *.iso *.E01 *.e01 *.Ex01);;All files (*)</translation>
    </message>
    <message>
        <source>停止并保存</source>
        <translation>Stop and save</translation>
    </message>
    <message>
        <source>继续扫描</source>
        <translation>Go on scanning</translation>
    </message>
    <message>
        <source>放弃</source>
        <translation>Discard</translation>
    </message>
    <message>
        <source>停止扫描,不再保存已找到的照片吗?已经保存的照片留在文件夹里。</source>
        <translation>Stop the scan and save none of the photos found that are not saved yet? The photos already saved stay in the folder.</translation>
    </message>
</context>
<context>
    <name>CValloraDlg</name>
    <message>
        <source>先把整张卡复制成映像文件(用于损坏的卡)</source>
        <translation>Copy the whole card into an image file first (for a damaged card)</translation>
    </message>
    <message>
        <source>先把整张卡尽量少读地复制成一个映像文件(像GNU ddrescue那样,先读好的部分,再逐扇区读坏区),再扫描这个映像文件。映像文件旁边的.map文件记录读到哪里,停下后再次开始会接着复制。映像文件不能放在要扫描的盘上。</source>
        <translation>Copies the whole card into an image file, reading it as little as possible (as GNU ddrescue does: the good parts first, then the bad areas sector by sector), then scans the image file. The .map file beside the image records what was read; started again after a stop, the copy goes on. The image file may not lie on the drive being scanned.</translation>
    </message>
    <message>
        <source>映像文件</source>
        <translation>Image file</translation>
    </message>
    <message>
        <source>请填写映像文件的位置。</source>
        <translation>Please give the place of the image file.</translation>
    </message>
    <message>
        <source>操作步骤:</source>
        <translation>Steps:</translation>
    </message>
    <message>
        <source> 1.选择盘符   2.选择文件保存路径   3.开始扫描   4.扫描完成开始恢复   5.打开文件夹查看恢复后的文件</source>
        <translation> 1. Choose the drive   2. Choose where to save   3. Start the scan   4. The files are recovered   5. Open the folder</translation>
    </message>
    <message>
        <source>请选择盘符</source>
        <translation>Drive:</translation>
    </message>
    <message>
        <source>开始扫描</source>
        <translation>Start scan</translation>
    </message>
    <message>
        <source>恢复文件保存到:</source>
        <translation>Save to:</translation>
    </message>
    <message>
        <source>浏览...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>查看文件夹</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>关于 Vallora(&amp;A)...</source>
        <translation>&amp;About Vallora...</translation>
    </message>
    <message>
        <source>扫描的分区和存放恢复后文件的盘符不能是同一盘符,请选择其它盘!</source>
        <translation>The recovered files cannot be saved on the drive being scanned. Please choose another drive!</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>映像文件 %1</source>
        <translation>Image file %1</translation>
    </message>
    <message>
        <source>选择磁盘映像文件...</source>
        <translation>Choose a disk image file...</translation>
    </message>
    <message>
        <source>文件夹不存在:%1</source>
        <translation>The folder does not exist: %1</translation>
    </message>
    <message>
        <source>请选择要扫描的盘,或者选择一个磁盘映像文件。</source>
        <translation>Choose a drive to scan, or a disk image file.</translation>
    </message>
    <message>
        <source>(可移动)</source>
        <translation>(removable)</translation>
    </message>
    <message>
        <source>(系统盘)</source>
        <translation>(system disk)</translation>
    </message>
    <message>
        <source>挂载于</source>
        <translation>mounted at</translation>
    </message>
    <message>
        <source>映像</source>
        <translation>image</translation>
    </message>
    <message>
        <source>恢复的文件不能保存到这个文件夹。</source>
        <translation>The recovered files cannot be saved in this folder.</translation>
    </message>
    <message>
        <source>无法确定这个文件夹是否在要扫描的盘上。</source>
        <translation>Whether this folder lies on the drive being scanned cannot be told.</translation>
    </message>
    <message>
        <source>仍然保存到这里吗?</source>
        <translation>Save there anyway?</translation>
    </message>
    <message>
        <source>深度扫描(较慢,找回更多照片)</source>
        <translation>Thorough scan (slower, finds more photos)</translation>
    </message>
    <message>
        <source>按JPEG结构把每张照片跟到它确切的结尾,并逐张解码验证:能找回普通扫描漏掉的照片(结尾扇区残留旧数据的、以其他段开头的),缩略图不再顶替原照片,相同的照片只保存一次。扫描较慢。</source>
        <translation>Follows each photo through its JPEG structure to its exact end and decodes it to check it: finds photos the normal scan misses (old data left in the last sector, other segments first), thumbnails no longer stand in for the photo, and identical photos are saved once. Slower.</translation>
    </message>
    <message>
        <source>保留不完整的照片(存入partial文件夹)</source>
        <translation>Keep incomplete photos (in a partial folder)</translation>
    </message>
    <message>
        <source>深度扫描时,把被截断或中途损坏、无法完整解码的照片另存到保存路径下的partial文件夹。</source>
        <translation>In a thorough scan, photos that are cut short or damaged part way and cannot be decoded whole are saved in a partial folder inside the output folder.</translation>
    </message>
</context>
</TS>
