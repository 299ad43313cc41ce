// Every handler module of the line protocol; a new concern adds its module here.
import * as keepalive from './keepalive.mjs';
import * as operatorScenarios from './operator-scenarios.mjs';
import * as registration from './registration.mjs';
import * as hostile from './hostile.mjs';
import * as sessionRoad from './session-road.mjs';
import * as reboot from './reboot.mjs';
import * as operatorChat from '../operator/chat-road.mjs';
import * as operatorFiles from '../operator/files-road.mjs';
import * as operatorUdp from '../operator/udp-road.mjs';
import * as operatorDirect from '../operator/direct-road.mjs';

export const modules = [keepalive, registration, operatorScenarios, sessionRoad, reboot, operatorChat, operatorFiles, operatorDirect, operatorUdp, hostile];
