<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>beacon::LineWindow</name>
    <message>
        <source>Ports (space between)</source>
        <translation>端口(以空格分隔)</translation>
    </message>
    <message>
        <source>UUID</source>
        <translation>UUID</translation>
    </message>
    <message>
        <source>Major</source>
        <translation>Major</translation>
    </message>
    <message>
        <source>Minors (FROM-TO)</source>
        <translation>Minor 范围(起-止)</translation>
    </message>
    <message>
        <source>Name pattern</source>
        <translation>名称模板</translation>
    </message>
    <message>
        <source>Units file (instead of the range)</source>
        <translation>单元文件(代替范围)</translation>
    </message>
    <message>
        <source>Ledger (CSV file or postgresql://...)</source>
        <translation>台账(CSV 文件或 postgresql://...)</translation>
    </message>
    <message>
        <source>Expected reply</source>
        <translation>期望应答</translation>
    </message>
    <message>
        <source>Reply timeout (ms)</source>
        <translation>应答超时(毫秒)</translation>
    </message>
    <message>
        <source>On-air check (s, empty: off)</source>
        <translation>空中校验(秒,留空为关闭)</translation>
    </message>
    <message>
        <source>Beacon line</source>
        <translation>批量配置</translation>
    </message>
    <message>
        <source>Jobs (*.job);;All files (*)</source>
        <translation>任务 (*.job);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Stations</source>
        <translation>工位</translation>
    </message>
    <message>
        <source>Job</source>
        <translation>任务</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>free</source>
        <translation>空闲</translation>
    </message>
    <message>
        <source>claimed</source>
        <translation>已占用</translation>
    </message>
    <message>
        <source>unverified</source>
        <translation>未验证</translation>
    </message>
    <message>
        <source>failed attempts</source>
        <translation>失败次数</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>刷新</translation>
    </message>
    <message>
        <source>Save inventory...</source>
        <translation>保存清单...</translation>
    </message>
    <message>
        <source>Release a station...</source>
        <translation>释放工位...</translation>
    </message>
    <message>
        <source>Ledger</source>
        <translation>台账</translation>
    </message>
    <message>
        <source>Save the inventory</source>
        <translation>保存清单</translation>
    </message>
    <message>
        <source>The station whose units are freed:</source>
        <translation>要释放其单元的工位:</translation>
    </message>
    <message>
        <source>Find ports</source>
        <translation>查找端口</translation>
    </message>
    <message>
        <source>replug the adapter</source>
        <translation>重新插拔适配器</translation>
    </message>
    <message>
        <source>press Next module</source>
        <translation>按“下一个模块”</translation>
    </message>
    <message>
        <source>at once</source>
        <translation>立即</translation>
    </message>
    <message>
        <source>The next unit starts</source>
        <translation>下一个单元开始于</translation>
    </message>
    <message>
        <source>Pass and fail are heard</source>
        <translation>成功与失败发出提示音</translation>
    </message>
    <message>
        <source>Open job...</source>
        <translation>打开任务...</translation>
    </message>
    <message>
        <source>Save job...</source>
        <translation>保存任务...</translation>
    </message>
    <message>
        <source>Set PIN...</source>
        <translation>设置 PIN...</translation>
    </message>
    <message>
        <source>Unlock...</source>
        <translation>解锁...</translation>
    </message>
    <message>
        <source>Open a job</source>
        <translation>打开任务</translation>
    </message>
    <message>
        <source>Save the job</source>
        <translation>保存任务</translation>
    </message>
    <message>
        <source>The job cannot be saved to %1: %2</source>
        <translation>任务无法保存到 %1: %2</translation>
    </message>
    <message>
        <source>%1 holds a line end</source>
        <translation>%1 含有换行</translation>
    </message>
    <message>
        <source>the job</source>
        <translation>任务</translation>
    </message>
    <message>
        <source>The job&apos;s PIN:</source>
        <translation>任务的 PIN:</translation>
    </message>
    <message>
        <source>That is not the job&apos;s PIN.</source>
        <translation>PIN 不正确。</translation>
    </message>
    <message>
        <source>A PIN for the job (empty: none):</source>
        <translation>任务的 PIN(留空为不设):</translation>
    </message>
    <message>
        <source>The same PIN again:</source>
        <translation>再次输入 PIN:</translation>
    </message>
    <message>
        <source>The two PINs differ; the job keeps its PIN.</source>
        <translation>两次输入的 PIN 不同;任务保留原 PIN。</translation>
    </message>
    <message>
        <source>No serial port was found; type the ports.</source>
        <translation>未找到串口;请输入端口。</translation>
    </message>
    <message>
        <source>ok %1   failed %2   unverified %3   left %4   %5 units/min   time left %6</source>
        <translation>成功 %1   失败 %2   未验证 %3   剩余 %4   %5 个/分钟   剩余时间 %6</translation>
    </message>
    <message>
        <source>The whole line&apos;s counts are not shown: %1</source>
        <translation>无法显示整条产线的计数: %1</translation>
    </message>
    <message>
        <source>The whole line&apos;s counts: %1</source>
        <translation>整条产线的计数: %1</translation>
    </message>
    <message>
        <source>Whole line: ok %1   in progress or kept %2   free %3</source>
        <translation>整条产线: 成功 %1   进行中或保留 %2   空闲 %3</translation>
    </message>
    <message>
        <source>The ledger cannot be read: %1</source>
        <translation>无法读取台账: %1</translation>
    </message>
    <message>
        <source>%1 by %2 since %3</source>
        <translation>%1 由 %2 自 %3</translation>
    </message>
    <message>
        <source>The inventory cannot be saved to %1: %2</source>
        <translation>清单无法保存到 %1: %2</translation>
    </message>
    <message>
        <source>minor %1 (major %2)</source>
        <translation>minor %1 (major %2)</translation>
    </message>
    <message>
        <source>%1 holds no unit.</source>
        <translation>%1 未占用任何单元。</translation>
    </message>
    <message>
        <source>Free %1 of %2? Its modules may hold them: write them again first, or they may end up on two beacons.</source>
        <translation>释放 %2 的 %1?其模块可能已写入这些标识:请先重新写入,否则它们可能出现在两个信标上。</translation>
    </message>
    <message>
        <source>%1 cannot be released: %2</source>
        <translation>%1 无法释放: %2</translation>
    </message>
    <message>
        <source>A run is going on. End it? The units in progress are recorded, and a unit its module may hold stays with its station.</source>
        <translation>正在运行。要结束吗?进行中的单元会被记录,模块可能已写入的单元保留给其工位。</translation>
    </message>
    <message>
        <source>Label printer (CUPS queue, empty: none)</source>
        <translation>标签打印机(CUPS 队列,留空为不打印)</translation>
    </message>
    <message>
        <source>Label format (pdf or zpl)</source>
        <translation>标签格式(pdf 或 zpl)</translation>
    </message>
    <message>
        <source>Label size (40x30 or 50x25)</source>
        <translation>标签尺寸(40x30 或 50x25)</translation>
    </message>
    <message>
        <source>The label of minor %1 was not printed: %2</source>
        <translation>minor %1 的标签未打印: %2</translation>
    </message>
</context>
<context>
    <name>beacon::StationTile</name>
    <message>
        <source>Acknowledge</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Next module</source>
        <translation>下一个模块</translation>
    </message>
    <message>
        <source>opening</source>
        <translation>正在打开</translation>
    </message>
    <message>
        <source>waiting for a module</source>
        <translation>等待模块</translation>
    </message>
    <message>
        <source>port not opened</source>
        <translation>端口未打开</translation>
    </message>
    <message>
        <source>kept for this station</source>
        <translation>保留给本工位</translation>
    </message>
    <message>
        <source>minor %1%2 was cut off here and is written again</source>
        <translation>minor %1%2 在此中断,将重新写入</translation>
    </message>
    <message>
        <source>writing</source>
        <translation>正在写入</translation>
    </message>
    <message>
        <source>minor %1%2</source>
        <translation>minor %1%2</translation>
    </message>
    <message>
        <source>writing step %1 of %2</source>
        <translation>正在写入 第 %1/%2 步</translation>
    </message>
    <message>
        <source>minor %1: %2</source>
        <translation>minor %1: %2</translation>
    </message>
    <message>
        <source>listening for the advertisement</source>
        <translation>正在监听广播</translation>
    </message>
    <message>
        <source>minor %1</source>
        <translation>minor %1</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>PASS</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>the port went during the unit</source>
        <translation>单元进行中端口断开</translation>
    </message>
    <message>
        <source>its advertisement was not heard</source>
        <translation>未收到其广播</translation>
    </message>
    <message>
        <source>%1 answered: %2</source>
        <translation>%1 应答: %2</translation>
    </message>
    <message>
        <source>nothing</source>
        <translation>无</translation>
    </message>
    <message>
        <source>the ledger did not take the result</source>
        <translation>台账未能记录结果</translation>
    </message>
    <message>
        <source>kept for this station: its module may hold it</source>
        <translation>保留给本工位:其模块可能已写入</translation>
    </message>
    <message>
        <source>FAIL</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Put the same module back and press Next module.</source>
        <translation>请放回同一个模块,然后按“下一个模块”。</translation>
    </message>
    <message>
        <source>Put the next module on and press Next module.</source>
        <translation>请放上下一个模块,然后按“下一个模块”。</translation>
    </message>
    <message>
        <source>Plug the same module in again.</source>
        <translation>请重新插上同一个模块。</translation>
    </message>
    <message>
        <source>Take the module off.</source>
        <translation>请取下模块。</translation>
    </message>
    <message>
        <source>Plug the next module in.</source>
        <translation>请插上下一个模块。</translation>
    </message>
    <message>
        <source>The ledger cannot be reached; waiting for it.</source>
        <translation>无法连接台账;正在等待。</translation>
    </message>
    <message>
        <source>port gone</source>
        <translation>端口已断开</translation>
    </message>
    <message>
        <source>The port was lost; this station stops.</source>
        <translation>端口丢失;本工位停止。</translation>
    </message>
    <message>
        <source>%1 units in a row failed; this station stops.</source>
        <translation>连续 %1 个单元失败;本工位停止。</translation>
    </message>
    <message>
        <source>The Bluetooth scan stopped; this station stops.</source>
        <translation>蓝牙扫描已停止;本工位停止。</translation>
    </message>
    <message>
        <source>The ledger refused the unit; this station stops.</source>
        <translation>台账拒绝了该单元;本工位停止。</translation>
    </message>
    <message>
        <source>Done.</source>
        <translation>完成。</translation>
    </message>
    <message>
        <source>Reprint label</source>
        <translation>重新打印标签</translation>
    </message>
    <message>
        <source>label not printed: %1</source>
        <translation>标签未打印: %1</translation>
    </message>
</context>
</TS>
